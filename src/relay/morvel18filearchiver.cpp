/*
 * Turns a recording's bytes into archived records and converts between sample numbers and byte
 * offsets. feed() has the handler cut the bytes into blocks, drops samples below firstSample_ and
 * packs the rest. Filled records, and the one flush() closes early, leave through archive(). After
 * a resume the bytes still come from the file's start, because the sampling rate is in the header.
 */
#include "relay/morvel18filearchiver.h"

#include <algorithm>
#include <vector>

namespace {
constexpr uint64_t kBlock = Morvel18StreamHandler::kBlockSize;
constexpr uint64_t kSamples = Morvel18StreamHandler::kSamplesPerBlock;
constexpr uint64_t kSampleBytes = 3;
} // namespace

uint64_t Morvel18FileArchiver::offsetOfSample(uint64_t index) {
    return kBlock + index / kSamples * kBlock + index % kSamples * kSampleBytes;
}

uint64_t Morvel18FileArchiver::sampleAtOffset(uint64_t offset) {
    if (offset <= kBlock)
        return 0;
    const uint64_t inBlock = (offset - kBlock) % kBlock;
    // Rounds up to the next sample start: byte 1019 gives sample 169, byte 1020 gives 170. The cap
    // keeps a block's two spare bytes from counting as a sample, as byte 1023 would otherwise give
    // 171.
    return (offset - kBlock) / kBlock * kSamples + std::min(kSamples, (inBlock + kSampleBytes - 1) / kSampleBytes);
}

// Drops a partial last block: 1300 bytes give 1024.
uint64_t Morvel18FileArchiver::wholeBlocksEnd(uint64_t size) { return size < kBlock ? 0 : size - (size - kBlock) % kBlock; }

Morvel18FileArchiver::Morvel18FileArchiver(QString file, ChannelRecordEncoder::Codes codes, uint64_t resumeAt,
                                           uint32_t firstSequenceNumber)
    : file_(std::move(file)), codes_(std::move(codes)), firstSample_(sampleAtOffset(resumeAt)),
      firstSequenceNumber_(firstSequenceNumber) {
    handler_.setQuietBlocks(true);
}

bool Morvel18FileArchiver::feed(const byte_array& bytes, StationArchiver& archiver) {
    fetched_ += bytes.size();
    handler_.feedData(bytes);
    std::vector<ChannelRecordEncoder::Record> filled;
    while (handler_.parseData()) {
        const QVector<int>& samples = handler_.blockSamples();
        const uint64_t first = handler_.blockFirstSample();
        if (first + uint64_t(samples.size()) <= firstSample_)
            continue;
        const int rate = handler_.samplingRate();
        if (!encoder_) {
            encoder_.emplace(codes_, rate);
            if (timing_)
                encoder_->setTiming(*timing_);
            encoder_->setNextSequenceNumber(firstSequenceNumber_);
        }
        // A resume can fall inside a block: with firstSample_ 171 and a block starting at 170, one
        // sample is skipped and the time moves on by one sample period.
        const uint64_t skip = firstSample_ > first ? firstSample_ - first : 0;
        const SampleTime time = SampleTime::fromPtime(handler_.currentTime(), rate).advanced(int64_t(skip), rate);
        const bool wasEmpty = encoder_->pendingSamples() == 0;
        encoder_->add(std::span<const int32_t>(samples.constData() + skip, size_t(samples.size()) - skip), first + skip, time,
                      filled);
        // Either way the record now in the making began with this block, so its waiting time
        // starts here.
        if (wasEmpty || !filled.empty())
            pendingSince_ = Clock::now();
        for (const auto& record : filled)
            if (!archive(record, archiver))
                return false;
        filled.clear();
    }
    return true;
}

bool Morvel18FileArchiver::flush(StationArchiver& archiver) {
    if (!encoder_)
        return true;
    const auto record = encoder_->flush();
    return !record || archive(*record, archiver);
}

bool Morvel18FileArchiver::archive(const ChannelRecordEncoder::Record& record, StationArchiver& archiver) {
    // record.end is the sample after the record's last, so sampleAtOffset() turns this offset back
    // into the first sample still to archive.
    return archiver.archiveRecords(RecordingPosition{file_, offsetOfSample(record.end)}, record.bytes);
}
