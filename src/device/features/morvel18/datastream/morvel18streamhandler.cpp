/*
 * Cuts the fed bytes into 512-byte blocks, takes the first as the header and decodes each later
 * one into samples and a start time. The caller feeds bytes, then calls parseData() until it
 * returns false, writing or reading the block after each true, because the next block replaces
 * samples_ and blockTime_. A refused header ends decoding for the life of the handler.
 */
#include "device/features/morvel18/datastream/morvel18streamhandler.h"

#include "core/channelbuffers/sampletime.h"
#include "log.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <fmt/format.h>
#include <limits>

namespace {
// Recorder seconds count from 1980-01-06 00:00 UTC without leap seconds.
constexpr int64_t kRecorderEpochOffset = 315964800;
const QString kChannelName = QStringLiteral("DATA");
} // namespace

Morvel18StreamHandler::Morvel18StreamHandler() {
    LOG(TRACE) << "Morvel18StreamHandler created";
}

Morvel18StreamHandler::~Morvel18StreamHandler() {
    LOG(TRACE) << "Morvel18StreamHandler destroyed";
}

void Morvel18StreamHandler::feedData(const byte_array& bytes) {
    // Without this check a refused stream would pile up in pending_, which parseData() no longer
    // empties.
    if (refused_)
        return;
    pending_.append(bytes);
}

// Returns true after one data block; false means that less than a block is waiting or that the
// stream is refused. An incomplete block stays in pending_ for the next feedData().
bool Morvel18StreamHandler::parseData() {
    while (!refused_ && pending_.size() >= kBlockSize) {
        const byte_array block = pending_.take(kBlockSize);
        if (firstBlock_) {
            firstBlock_ = false;
            // Data blocks that came with the header are decoded in the same call.
            if (!readHeader(block)) {
                refused_ = true;
                pending_.clear();
            }
            continue;
        }
        // The time comes from the total sample count, not from adding block lengths, so rounding
        // errors do not build up. Adding half the rate rounds to the nearest microsecond: at 300
        // Hz the second block starts at sample 170, and (170000000 + 150) / 300 gives 566667.
        const uint64_t microseconds = (delivered_ * 1000000 + rate_ / 2) / rate_;
        blockTime_ = startTime_ + boost::posix_time::microseconds(static_cast<int64_t>(microseconds));
        if (quietBlocks_)
            LOG(DEBUG) << delivered_ << "/" << rate_ << "/" << boost::posix_time::to_simple_string(blockTime_);
        else
            LOG(INFO) << delivered_ << "/" << rate_ << "/" << boost::posix_time::to_simple_string(blockTime_);
        // Counted only after the block's time is set, since that time belongs to its first sample.
        delivered_ += kSamplesPerBlock;
        decodeSamples(block);
        return true;
    }
    return false;
}

bool Morvel18StreamHandler::readHeader(const byte_array& block) {
    header_.assign(block.begin(), block.begin() + kHeaderSize);
    // The four reads follow the order of the words in the record; moving one would shift the
    // meaning of the others.
    ByteReader reader(header_, ByteOrder::LittleEndian);
    const uint32_t magic = reader.readU32();
    const uint32_t seconds = reader.readU32();
    const int32_t firstSample = static_cast<int32_t>(reader.readU32());
    rate_ = reader.readU32();

    if (magic != kHeaderMagic) {
        const std::string text = fmt::format("Morvel-18 stream refused: header magic {:#010x} instead of {:#010x}", magic, kHeaderMagic);
        LOG(ERROR) << text;
        noteDecodingProblem(QString::fromStdString(text));
        return false;
    }
    // Blocks are timed by dividing by the rate.
    if (rate_ == 0 || rate_ > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        LOG(ERROR) << "Morvel-18 stream refused: sampling rate " << rate_;
        noteDecodingProblem(QStringLiteral("Morvel-18 stream refused: sampling rate %1").arg(rate_));
        return false;
    }
    // The sum is made in 64 bits because seconds near the top of the 32-bit range would overflow
    // with the offset added.
    startTime_ = SampleTime{int64_t(seconds) + kRecorderEpochOffset, firstSample}.toPtime(static_cast<int>(rate_));
    LOG(INFO) << "Morvel-18 stream start time: " << boost::posix_time::to_simple_string(startTime_);
    return true;
}

// 170 samples of 3 bytes take 510 bytes; the last two of the block are not read.
void Morvel18StreamHandler::decodeSamples(const byte_array& block) {
    samples_.resize(kSamplesPerBlock);
    for (int i = 0; i < kSamplesPerBlock; ++i) {
        const std::byte* p = block.data() + 3 * i;
        int32_t value = std::to_integer<int32_t>(p[0]) | (std::to_integer<int32_t>(p[1]) << 8) | (std::to_integer<int32_t>(p[2]) << 16);
        // Values with the 24th bit set are negative: bytes FF FF FF give 16777215, and less
        // 16777216 that is -1.
        if (value > 0x7FFFFF)
            value -= 0x1000000;
        samples_[i] = value;
    }
}

void Morvel18StreamHandler::writeParsedDataToGroup(const ChannelGroup::Ptr& group) {
    auto buffer = getChannelBuffer(group, channel_.isEmpty() ? kChannelName : channel_);
    if (!buffer)
        return;
    // A station name the group already has is kept.
    if (group->stationInfo().stationName.isEmpty())
        group->stationInfo().stationName = station_.isEmpty() ? kChannelName : station_;
    updateSamplingRate(buffer, static_cast<int>(rate_));
    LOG(DEBUG) << "writing: " << samples_.size();
    writeOrClearGroup(group, buffer, samples_, blockTime_);
}

std::string Morvel18StreamHandler::streamName() {
    return (channel_.isEmpty() ? kChannelName : channel_).toStdString();
}

// Holds the start of the block taken last; before the first data block it is not_a_date_time.
boost::posix_time::ptime Morvel18StreamHandler::currentTime() {
    return blockTime_;
}
