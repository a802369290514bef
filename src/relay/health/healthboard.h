#pragma once

#include "dataformats/miniseedrecordheader.h"
#include "relay/health/channelquality.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A state-of-health value as last read from a recorder, in the unit of its table row.
struct SohReading {
    double value = 0;
    boost::posix_time::ptime time;
};

// What the relay knows of one recorder for its health: its line and archive, and its latest
// state-of-health values by channel code.
struct RecorderHealth {
    std::string name;
    std::string address;
    uint32_t serial = 0;
    uint32_t type = 0;
    std::string state = "connecting";
    bool following = false;
    uint64_t reconnections = 0;
    uint64_t archiveErrors = 0;
    std::string lastError;
    std::optional<int64_t> blockLag;
    // The codes its state-of-health channels are archived under, once known.
    std::string network;
    std::string station;
    std::string location;
    std::map<std::string, SohReading> soh;
};

// The relay's health figures in one place, written by the archive's threads (every record) and
// the relay's thread (recorders), read by the HTTP server's. Every call takes one short lock.
class HealthBoard {
public:
    using Time = boost::posix_time::ptime;

    struct Channel {
        size_t recorder = 0;
        std::string network, station, location, channel;
        ChannelQuality::Figures figures;
    };
    struct Snapshot {
        Time now;
        std::vector<RecorderHealth> recorders;
        std::vector<Channel> channels; // by stream id
    };
    struct Gap {
        std::string stream;
        ChannelQuality::Break span;
    };

    explicit HealthBoard(size_t recorders) : recorders_(recorders) {}

    // A record of recorder `recorder` is in the archive. Text records count for nothing here.
    void recordArchived(size_t recorder, const MiniseedRecordHeader& header, std::span<const std::byte> record, Time arrival);
    void setRecorder(size_t recorder, RecorderHealth health);
    RecorderHealth recorder(size_t recorder) const;
    Snapshot snapshot(Time now) const;
    // The gaps found in a recorder's channels since the last call.
    std::vector<Gap> takeNewGaps(size_t recorder);

    // Blockette 1001's timing quality of a record, when it has one.
    static std::optional<int> timingQualityOf(std::span<const std::byte> record);

private:
    struct Stream {
        size_t recorder = 0;
        std::string network, station, location, channel;
        ChannelQuality quality;
    };

    mutable std::mutex mutex_;
    std::vector<RecorderHealth> recorders_;
    std::map<std::string, Stream> streams_;
};
