#include "core/channelbuffers/channelgroup.h"

#include <QMutexLocker>
#include <algorithm>

int ChannelGroup::channelCount() const {
    QMutexLocker lock(&mutex_);
    return channels_.size();
}

ChannelBuffer::Ptr ChannelGroup::channel(int index) const {
    QMutexLocker lock(&mutex_);
    if (index < 0 || index >= channels_.size())
        return nullptr;
    return channels_.at(index);
}

QList<ChannelBuffer::Ptr> ChannelGroup::channels() const {
    QMutexLocker lock(&mutex_);
    return channels_;
}

ChannelBuffer::Ptr ChannelGroup::findChannel(const QString& name) const {
    QMutexLocker lock(&mutex_);
    for (const auto& buffer : channels_)
        if (buffer->name() == name)
            return buffer;
    return nullptr;
}

void ChannelGroup::addChannel(ChannelBuffer::Ptr buffer) {
    if (!buffer)
        return;
    QMutexLocker lock(&mutex_);
    const bool positioned = order_.position(buffer->name()) >= 0;
    channels_.append(std::move(buffer));
    if (positioned)
        sortByOrder();
}

void ChannelGroup::sortByOrder() {
    // Positioned channels by position, then the others in the order they came. The order's
    // lessThan alone is no strict weak ordering once unpositioned names are mixed in.
    std::stable_sort(channels_.begin(), channels_.end(), [this](const ChannelBuffer::Ptr& a, const ChannelBuffer::Ptr& b) {
        const int pa = order_.position(a->name());
        const int pb = order_.position(b->name());
        if (pa < 0 || pb < 0)
            return pa >= 0 && pb < 0;
        return pa < pb;
    });
}

void ChannelGroup::setOrder(const ChannelOrder& order) {
    QMutexLocker lock(&mutex_);
    order_ = order;
    // The order may come after the first channels did (the settings read late).
    sortByOrder();
}

ChannelOrder ChannelGroup::order() const {
    QMutexLocker lock(&mutex_);
    return order_;
}

void ChannelGroup::clearChannels() {
    QMutexLocker lock(&mutex_);
    for (const auto& buffer : channels_)
        buffer->clear();
}
