#pragma once

#include "common/bytes.h"
#include "device/features/morvel18/datastream/morvel18streamhandler.h"
#include "relay/channelrecordencoder.h"
#include "relay/stationarchiver.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

// Archives one Morvel-18 recording file while the recorder writes it: the file's bytes, fetched in
// order from its start, are decoded block by block, their samples packed into Steim-2 records, and
// each record goes to the station's archiver with the place in the file just after its last
// sample. Samples before the place it resumes at are in the archive already and are left out.
// Holds at most a block of undecoded bytes and one record in the making.
class Morvel18FileArchiver {
public:
    using Clock = std::chrono::steady_clock;

    // The file's layout: a 512-byte header block, then blocks of 170 three-byte samples.
    // The byte where sample `index` starts; the first sample that starts at or after `offset`;
    // and where the whole blocks of a file of `size` bytes end.
    static uint64_t offsetOfSample(uint64_t index);
    static uint64_t sampleAtOffset(uint64_t offset);
    static uint64_t wholeBlocksEnd(uint64_t size);

    // `firstSequenceNumber` numbers its first record: the one after the previous file's last.
    Morvel18FileArchiver(QString file, ChannelRecordEncoder::Codes codes, uint64_t resumeAt, uint32_t firstSequenceNumber = 1);

    // The next bytes of the file. False when the archiver refused a record: it is back at its
    // checkpoint then, and this object is of no further use.
    bool feed(const byte_array& bytes, StationArchiver& archiver);
    // Archives the record in the making as it is (the file has ended, or the record has waited
    // long enough). False as feed.
    bool flush(StationArchiver& archiver);

    const QString& file() const { return file_; }
    // Bytes taken so far: where the next fetch of the file starts.
    uint64_t fetched() const { return fetched_; }
    // The recorder's GPS state, for the timing quality of the records started from now on.
    void setTiming(const GpsTimingState& state) {
        timing_ = state;
        if (encoder_)
            encoder_->setTiming(state);
    }
    int pendingSamples() const { return encoder_ ? encoder_->pendingSamples() : 0; }
    uint32_t nextSequenceNumber() const { return encoder_ ? encoder_->nextSequenceNumber() : firstSequenceNumber_; }
    // When the record in the making took its first sample.
    Clock::time_point pendingSince() const { return pendingSince_; }
    // Why the file is not decoded (it is no Morvel-18 recording), or empty.
    QString refusal() const { return handler_.decodingProblem(); }

private:
    bool archive(const ChannelRecordEncoder::Record& record, StationArchiver& archiver);

    const QString file_;
    const ChannelRecordEncoder::Codes codes_;
    const uint64_t firstSample_; // the first sample not yet in the archive
    const uint32_t firstSequenceNumber_;
    Morvel18StreamHandler handler_;
    std::optional<ChannelRecordEncoder> encoder_; // made with the header's rate
    std::optional<GpsTimingState> timing_;
    uint64_t fetched_ = 0;
    Clock::time_point pendingSince_;
};
