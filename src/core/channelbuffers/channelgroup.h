#pragma once

#include "common/bytes.h"
#include "core/channelbuffers/channelbuffer.h"
#include "core/channelbuffers/channelorder.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <memory>

// What a station tells about itself in its stream metadata.
struct StationInfo {
    QString stationName;
    double latitude = 0;
    double longitude = 0;
    double elevation = 0;
    // The 8-byte GPS status record, raw: bytes 0-3 seconds without a valid fix (u32), byte 6 the
    // number of satellites.
    byte_array gps;
};

// The channels of one station, kept in the order's sequence.
class ChannelGroup {
public:
    using Ptr = std::shared_ptr<ChannelGroup>;

    ChannelGroup() = default;
    virtual ~ChannelGroup() = default;
    ChannelGroup(const ChannelGroup&) = delete;
    ChannelGroup& operator=(const ChannelGroup&) = delete;

    int channelCount() const;
    // The buffer at `index`, or a null pointer when there is none.
    ChannelBuffer::Ptr channel(int index) const;
    // The list as it is now, in one lock: for going through every channel.
    QList<ChannelBuffer::Ptr> channels() const;
    // The first buffer with this name, or a null pointer.
    ChannelBuffer::Ptr findChannel(const QString& name) const;
    // Appends the buffer; a buffer whose name has a position re-sorts the list by position.
    void addChannel(ChannelBuffer::Ptr buffer);

    // Re-sorts the channels already there.
    void setOrder(const ChannelOrder& order);
    ChannelOrder order() const;

    // Clears every buffer (the list itself stays).
    void clearChannels();

    StationInfo& stationInfo() { return stationInfo_; }
    const StationInfo& stationInfo() const { return stationInfo_; }

private:
    void sortByOrder();

    // The feeding handler adds channels while the view reads the list from another thread.
    mutable QMutex mutex_;
    QList<ChannelBuffer::Ptr> channels_;
    ChannelOrder order_;
    StationInfo stationInfo_;
};
