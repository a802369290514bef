/*
 * Keeps the figures of every stream in one map, filled record by record and read out as copies
 * under one mutex. A record is first searched for its timing quality, then added to its stream's
 * ChannelQuality, which does the reckoning. snapshot() works out the figures for a given moment,
 * while takeNewGaps() empties the gap lists of one recorder's streams and leaves the others'
 * waiting.
 */
#include "relay/health/healthboard.h"

namespace {
int be16(std::span<const std::byte> r, size_t at) { return (std::to_integer<int>(r[at]) << 8) | std::to_integer<int>(r[at + 1]); }
} // namespace

std::optional<int> HealthBoard::timingQualityOf(std::span<const std::byte> record) {
    if (record.size() < 48)
        return std::nullopt;
    // Bytes 46 and 47 of the fixed 48-byte header hold the offset of the first blockette: 0x00
    // 0x30 gives 48, the smallest offset the loop accepts, and 0 means there is none.
    size_t at = size_t(be16(record, 46));
    // Each blockette names the next; a chain that loops or leaves the record ends the search.
    for (int hops = 0; hops < 16 && at >= 48 && at + 8 <= record.size(); ++hops) {
        if (be16(record, at) == 1001)
            return std::to_integer<int>(record[at + 4]);
        const size_t next = size_t(be16(record, at + 2));
        if (next <= at)
            break;
        at = next;
    }
    return std::nullopt;
}

void HealthBoard::recordArchived(size_t recorder, const MiniseedRecordHeader& header, std::span<const std::byte> record,
                                 Time arrival) {
    if (header.sampleRate <= 0 || header.sampleCount <= 0)
        return;
    const auto quality = timingQualityOf(record);
    std::lock_guard lock(mutex_);
    // The codes are stored with a stream's first record; later records touch nothing but its
    // quality.
    auto [it, fresh] = streams_.try_emplace(header.streamId());
    Stream& stream = it->second;
    if (fresh) {
        stream.recorder = recorder;
        stream.network = header.network;
        stream.station = header.station;
        stream.location = header.location;
        stream.channel = header.channel;
    }
    stream.quality.add(header.start, header.end(), header.sampleRate, arrival, quality);
}

void HealthBoard::setRecorder(size_t recorder, RecorderHealth health) {
    std::lock_guard lock(mutex_);
    if (recorder < recorders_.size())
        recorders_[recorder] = std::move(health);
}

RecorderHealth HealthBoard::recorder(size_t recorder) const {
    std::lock_guard lock(mutex_);
    // A number out of range gives a default entry, its state "connecting".
    return recorder < recorders_.size() ? recorders_[recorder] : RecorderHealth();
}

HealthBoard::Snapshot HealthBoard::snapshot(Time now) const {
    Snapshot snapshot;
    snapshot.now = now;
    std::lock_guard lock(mutex_);
    snapshot.recorders = recorders_;
    snapshot.channels.reserve(streams_.size());
    for (const auto& [id, stream] : streams_)
        snapshot.channels.push_back(
            {stream.recorder, stream.network, stream.station, stream.location, stream.channel, stream.quality.figures(now)});
    return snapshot;
}

std::vector<HealthBoard::Gap> HealthBoard::takeNewGaps(size_t recorder) {
    std::vector<Gap> gaps;
    std::lock_guard lock(mutex_);
    for (auto& [id, stream] : streams_)
        if (stream.recorder == recorder)
            for (const auto& span : stream.quality.takeNewGaps())
                gaps.push_back({id, span});
    return gaps;
}
