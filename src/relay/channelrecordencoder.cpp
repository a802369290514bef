/*
 * Cuts a channel's samples into numbered miniSEED records. add() packs samples into the open
 * record, and finishRecord() closes it, stamps its sequence number and notes the index after its
 * last sample.
 */
#include "relay/channelrecordencoder.h"

#include <algorithm>

ChannelRecordEncoder::ChannelRecordEncoder(const Codes& codes, int rate) : rate_(rate) {
    coder_.reset();
    coder_.setRecordLength(kRecordLength);
    coder_.setRate(rate);
    coder_.setIds(codes.station, codes.location, codes.channel, codes.network);
}

void ChannelRecordEncoder::start(SampleTime time) {
    coder_.startRecord(MiniseedCoder::kSteim2, time.seconds - MiniseedCoder::kGpsEpochOffset, time.sample);
    time_ = time;
    started_ = true;
}

ChannelRecordEncoder::Record ChannelRecordEncoder::finishRecord() {
    coder_.finish();
    Record record;
    const auto bytes = coder_.record();
    std::copy_n(bytes.begin(), kRecordLength, record.bytes.begin());
    // Six ASCII digits at the start of the header.
    uint32_t number = sequence_;
    // Written from the last digit to the first: 42 becomes "000042".
    for (int digit = 5; digit >= 0; --digit, number /= 10)
        record.bytes[size_t(digit)] = std::byte('0' + number % 10);
    // After 999999 comes 1, never 0.
    sequence_ = sequence_ % 999999 + 1;
    record.end = next_;
    started_ = false;
    return record;
}

void ChannelRecordEncoder::add(std::span<const int32_t> samples, uint64_t first, SampleTime time, std::vector<Record>& filled) {
    if (samples.empty())
        return;
    // A jump in the index must end the record, as a record has a start time only for its first
    // sample. Without a jump the given time is ignored and time_ runs on from the rate.
    if (started_ && first != next_)
        if (auto record = flush())
            filled.push_back(*record);
    if (!started_) {
        start(time);
        next_ = first;
    }
    while (!samples.empty()) {
        const int taken = coder_.pack(samples);
        next_ += uint64_t(taken);
        time_ = time_.advanced(taken, rate_);
        samples = samples.subspan(size_t(taken));
        // Handed out as soon as it is full, not when the next sample comes: the archive should not
        // wait for a sample that may be long in coming.
        if (!samples.empty() || coder_.isFull()) {
            filled.push_back(finishRecord());
            start(time_);
        }
    }
}

std::optional<ChannelRecordEncoder::Record> ChannelRecordEncoder::flush() {
    // add() opens a new record right after a full one, so the open record may be empty.
    if (!started_ || coder_.sampleCount() == 0) {
        started_ = false;
        return std::nullopt;
    }
    return finishRecord();
}
