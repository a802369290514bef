#include "core/channelbuffers/channelorder.h"

bool ChannelOrder::lessThan(const QString& a, const QString& b) const {
    const int pa = position(a);
    const int pb = position(b);
    return pa >= 0 && pb >= 0 && pa < pb;
}
