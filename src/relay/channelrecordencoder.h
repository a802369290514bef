#pragma once

#include "core/channelbuffers/sampletime.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"
#include "dataformats/timingquality.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One channel's samples as 512-byte Steim-2 data records, in memory. Each record is handed out
// once it is full, or when the caller flushes it, together with the index just after its last
// sample: the caller then knows exactly which samples a record holds. Holds at most one record in
// the making.
class ChannelRecordEncoder {
public:
    static constexpr int kRecordLength = 512;

    struct Codes {
        std::string network;
        std::string station;
        std::string location;
        std::string channel;
    };
    struct Record {
        std::array<std::byte, kRecordLength> bytes;
        uint64_t end = 0; // index of the sample after its last one
    };

    ChannelRecordEncoder(const Codes& codes, int rate);

    // How good the recorder's time is, for the records started from now on (blockette 1001 and
    // the clock-locked bit); without it they say 0 %, an unknown clock.
    void setTiming(const GpsTimingState& state) {
        coder_.setTimingQuality(timingQualityPercent(state));
        coder_.setClockLocked(clockLocked(state));
    }

    // Adds `samples`, the first of which is sample `first` of the channel, taken at `time`; the
    // records they fill go to `filled`. Samples that do not follow on from the last ones added
    // (another index) end the record in the making first.
    void add(std::span<const int32_t> samples, uint64_t first, SampleTime time, std::vector<Record>& filled);
    // The record in the making, finished as it is; nothing when it holds no sample.
    std::optional<Record> flush();

    int pendingSamples() const { return started_ ? coder_.sampleCount() : 0; }
    // The sequence number of the next record (1 to 999999, then 1 again): a channel's records
    // are numbered on from one recording file into the next.
    uint32_t nextSequenceNumber() const { return sequence_; }
    void setNextSequenceNumber(uint32_t number) { sequence_ = number >= 1 && number <= 999999 ? number : 1; }
    // Index of the sample after the last one added.
    uint64_t next() const { return next_; }

private:
    void start(SampleTime time);
    Record finishRecord();

    MiniseedCoder coder_;
    const int rate_;
    bool started_ = false;
    uint64_t next_ = 0;
    SampleTime time_; // of sample next_
    uint32_t sequence_ = 1;
};
