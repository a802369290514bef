/*
 * Turns names into sort positions; lessThan builds on position, where a negative result means
 * unpositioned and makes any comparison involving that name false.
 */
#include "core/channelbuffers/channelorder.h"

int ChannelOrder::position(const QString& name) const {
    const auto exact = positions_.constFind(name);
    if (exact != positions_.constEnd())
        return *exact;
    // A SEED channel code ends in its component letter.
    if (name.size() == 3)
        return positions_.value(name.right(1), -1);
    return -1;
}

bool ChannelOrder::lessThan(const QString& a, const QString& b) const {
    const int pa = position(a);
    const int pb = position(b);
    return pa >= 0 && pb >= 0 && pa < pb;
}
