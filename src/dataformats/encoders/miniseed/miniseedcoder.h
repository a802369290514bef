#pragma once

#include "common/bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Builds SEED 2.4 data records (big-endian, blockettes 1000 and 1001, data at byte 64) of one
// channel; a rate that no factor and multiplier pair gives exactly adds blockette 100 and moves
// the data to byte 128 and packs its samples into Steim-2 frames. One instance per channel; the caller takes
// each finished record with record() and writes it where it wants.
class MiniseedCoder {
public:
    static constexpr int kSteim2 = 11;
    // Recorder time counts from 1980-01-06 00:00 UTC; this is that instant in Unix seconds.
    static constexpr int64_t kGpsEpochOffset = 315964800;

    MiniseedCoder() = default;

    // Clears every field, the record sequence counter included.
    void reset();
    // The length must be a power of two between 128 and 4096 bytes; otherwise the coder keeps no
    // buffer and false is returned.
    bool setRecordLength(int length);
    void setRate(int rate);
    // Latin-1 codes; each is cut or padded with spaces to its SEED width.
    void setIds(std::string_view station, std::string_view location, std::string_view channel,
                std::string_view network);
    void setTimingQuality(int quality) { timingQuality_ = static_cast<uint8_t>(quality); }
    // The "clock locked" bit of the I/O and clock flags, for records started from now on.
    void setClockLocked(bool locked) { clockLocked_ = locked; }

    // Starts an empty record whose first sample is at `sampleIndex` of second `secondsSince1980`.
    void startRecord(int encoding, int64_t secondsSince1980, int sampleIndex);
    // Packs as many samples as fit into the current record and returns how many it took (0 when
    // the record is full); the coder's time advances by that many samples.
    int pack(std::span<const int32_t> samples);
    // Completes the frames and the header of the current record.
    void finish();

    // The record as built by the last finish().
    std::span<const std::byte> record() const { return record_; }
    int recordLength() const { return static_cast<int>(record_.size()); }
    int sampleCount() const { return sampleCount_; }
    // Where the record's first data frame starts.
    int dataOffset() const { return dataOffset_; }
    bool isFull() const { return state_ == State::RecordFull; }

    // Time of the next sample to be packed.
    int64_t seconds() const { return seconds_; }
    int sampleIndex() const { return sampleIndex_; }

private:
    enum class State { NewRecord, NewFrame, InFrame, RecordFull };

    void writeFixedHeader();
    void writeStartTime(int64_t secondsSince1980, int sampleIndex);
    void storeNibbleWord();
    void advanceTime(int samples);
    int firstDataWord() const { return dataOffset_ / 4; }

    uint32_t sequence_ = 0;
    int encoding_ = kSteim2;
    std::array<char, 5> station_{};
    std::array<char, 2> location_{};
    std::array<char, 3> channel_{};
    std::array<char, 2> network_{};
    int rate_ = 0;
    uint8_t lengthExponent_ = 0;
    uint8_t timingQuality_ = 0;
    bool clockLocked_ = false;

    int64_t seconds_ = 0;
    int sampleIndex_ = 0;
    int sampleCount_ = 0;

    // The header bytes; the data words are kept in host order until finish().
    byte_array record_;
    std::vector<uint32_t> words_;
    int wordPos_ = 0;
    int dataOffset_ = 64;

    State state_ = State::NewRecord;
    uint32_t nibbleWord_ = 0;
    int nibbleCount_ = 0;
    int32_t x0_ = 0;
    int32_t previous_ = 0;
    // Scratch of pack(): the differences of the samples it may take and their magnitudes.
    std::vector<int32_t> differences_;
    std::vector<uint32_t> magnitudes_;
};
