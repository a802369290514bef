/*
 * Keeps a simulated recorder's storage as a growing list of records and streams it to connections.
 * There is no timer: due(), block(), currentSqnum() and resetStorage() first call catchUp(), which
 * runs the generator up to the clock's present second, so blocks appear when someone asks. A
 * record's block number is its index in blocks_, and each stream remembers the next index to send.
 * handle() answers requests, while due() delivers the stream's packets. One mutex guards the
 * shared state and is not recursive, so a method holding it must not call another that locks.
 */
#include "simdatastreamservice.h"

#include <algorithm>

#include "common/bytes.h"
#include "log.h"
#include "simstreampackets.h"

namespace {
int64_t gpsSecondsAt(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() - SimRecorderState::kGpsEpochOffset;
}
} // namespace

// The initialisers depend on member order: clock_ must exist before generator_ asks it for the
// time, and generator_ before the two marks are read from it. With 60 stored minutes the recording
// starts 3600 seconds before now.
SimDatastreamService::SimDatastreamService(Clock clock, int storedMinutes, SimRecordingConfig config)
    : clock_(std::move(clock)), generator_(std::move(config), gpsSecondsAt(clock_()) - int64_t{storedMinutes} * 60),
      storedUntil_(generator_.startGpsSeconds()), nextMetadata_(generator_.startGpsSeconds()) {
    // The backlog is produced on first use, so that recorders whose storage nobody reads cost nothing.
}

int64_t SimDatastreamService::nowGpsSeconds() const { return gpsSecondsAt(clock_()); }

// Alternates data and metadata in time order. With both marks at 1000 and the clock at 1130, it
// stores metadata for 1000, data up to 1060, metadata, data up to 1120, metadata, then data up to
// 1130. If the clock has not moved, or stands before both marks, nothing is added.
void SimDatastreamService::catchUp() {
    const int64_t now = nowGpsSeconds();
    auto store = [this](std::vector<byte_array> records) {
        for (auto& record : records)
            blocks_.push_back(std::move(record));
    };
    while (nextMetadata_ <= now) {
        // Both marks are equal on the first pass and after a reset or restart, so the metadata
        // record then goes in before further data.
        if (nextMetadata_ > storedUntil_) {
            store(generator_.advanceTo(nextMetadata_));
            storedUntil_ = nextMetadata_;
        }
        blocks_.push_back(generator_.metadataRecord(nextMetadata_));
        nextMetadata_ += kMetadataInterval;
    }
    if (now > storedUntil_) {
        store(generator_.advanceTo(now));
        storedUntil_ = now;
    }
}

void SimDatastreamService::restartRecording(int64_t atGpsSeconds, int offSeconds) {
    std::lock_guard guard(lock_);
    // Blocks already stored keep their numbers and content, so a stop in the past is silently
    // ignored.
    if (atGpsSeconds < storedUntil_)
        return;
    // What was recorded up to the stop, with the metadata records due before it.
    while (nextMetadata_ < atGpsSeconds) {
        if (nextMetadata_ > storedUntil_) {
            for (auto& record : generator_.advanceTo(nextMetadata_))
                blocks_.push_back(std::move(record));
            storedUntil_ = nextMetadata_;
        }
        blocks_.push_back(generator_.metadataRecord(nextMetadata_));
        nextMetadata_ += kMetadataInterval;
    }
    for (auto& record : generator_.advanceTo(atGpsSeconds))
        blocks_.push_back(std::move(record));
    // The old generator's last records must be taken before it is replaced below.
    for (auto& record : generator_.finish())
        blocks_.push_back(std::move(record));
    // With a stop at 5000 and 20 seconds off, both marks become 5020. catchUp() then adds nothing
    // until the clock reaches 5020, and block numbers run on across the gap.
    const int64_t resume = atGpsSeconds + offSeconds;
    generator_ = SimRecordGenerator(generator_.config(), resume);
    storedUntil_ = resume;
    nextMetadata_ = resume;
}

std::vector<MmxpPacket> SimDatastreamService::handle(const MmxpPacket& request, RecorderModel::ConnectionId connection) {
    ByteReader reader(request.payload());
    const uint32_t subcode = reader.readU32();
    switch (subcode) {
    case mmxp::datastream::kStream:
        return startStream(reader, connection);
    case mmxp::datastream::kSqnum: {
        // currentSqnum() takes lock_ itself, so the lock for staleBehind_ is taken afterwards in
        // its own scope. The subtraction is capped: 100 blocks and 30 behind give 70, 500 behind
        // gives 0.
        uint32_t sqnum = currentSqnum();
        {
            std::lock_guard lock(lock_);
            sqnum -= std::min(sqnum, staleBehind_);
        }
        LOG(INFO) << "Datastream: current sqnum " << sqnum;
        return {MmxpPacket(mmxp::command::kDatastream, ByteWriter().writeU32(mmxp::datastream::kSqnum).writeU32(sqnum).data())};
    }
    case mmxp::datastream::kResetStorage:
        resetStorage();
        return {MmxpPacket(mmxp::command::kDatastream, ByteWriter().writeU32(mmxp::datastream::kResetStorage).data())};
    default:
        LOG(INFO) << "Datastream: unknown subcode " << subcode << ": NAK";
        return {RecorderModel::nak(request)};
    }
}

std::vector<MmxpPacket> SimDatastreamService::startStream(ByteReader& reader, RecorderModel::ConnectionId connection) {
    const uint32_t first = reader.readU32();
    reader.readU32(); // always 0xFFFFFFFF
    const uint32_t mode = reader.readU32();
    std::lock_guard lock(lock_);
    // Numbers 1 to 255 in turn: a replaced stream's packets still on their way are not taken for
    // the new one's.
    lastStreamNumber_ = lastStreamNumber_ % 255 + 1;
    // Assignment replaces the connection's earlier stream, so sending restarts from the newly
    // requested block.
    streams_[connection] = Stream{lastStreamNumber_, first, (mode & mmxp::datastream::kPlainStreamMode) != 0};
    requested_.push_back(first);
    LOG(INFO) << "Datastream: stream " << lastStreamNumber_ << " from " << first << ", mode " << mode;
    return {MmxpPacket(mmxp::command::kDatastream, ByteWriter().writeU32(0).writeU32(static_cast<uint32_t>(lastStreamNumber_)).data())};
}

std::vector<MmxpPacket> SimDatastreamService::due(RecorderModel::ConnectionId connection) {
    std::lock_guard lock(lock_);
    const auto it = streams_.find(connection);
    if (it == streams_.end())
        return {};
    catchUp();
    Stream& stream = it->second;
    std::vector<MmxpPacket> packets;
    // A stream asked to start beyond the end sends nothing until the storage has grown past that
    // number.
    for (; stream.next < blocks_.size(); ++stream.next) {
        const byte_array& block = blocks_[stream.next];
        if (stream.plain) {
            packets.push_back(simStreamPacket(stream.number, block, false));
            continue;
        }
        // A stream that is not plain carries the block's number as a 32-bit word before the
        // record.
        ByteWriter numbered;
        numbered.writeU32(stream.next).writeBytes(block);
        packets.push_back(simStreamPacket(stream.number, numbered.data(), false));
    }
    return packets;
}

void SimDatastreamService::closeStream(RecorderModel::ConnectionId connection, int stream) {
    std::lock_guard lock(lock_);
    const auto it = streams_.find(connection);
    // The number must match, so a late close for a replaced stream leaves its successor running.
    if (it != streams_.end() && it->second.number == stream) {
        LOG(INFO) << "Datastream: stream " << stream << " closed";
        streams_.erase(it);
    }
}

void SimDatastreamService::connectionClosed(RecorderModel::ConnectionId connection) {
    std::lock_guard lock(lock_);
    streams_.erase(connection);
}

void SimDatastreamService::resetStorage() {
    std::lock_guard lock(lock_);
    // Catching up before clearing moves storedUntil_ to the present, so older records do not
    // reappear in the emptied storage.
    catchUp();
    blocks_.clear();
    // The new storage starts with a metadata record, as after start-up.
    nextMetadata_ = storedUntil_;
    catchUp();
    ++resets_;
    LOG(INFO) << "Datastream: storage reset";
}

uint32_t SimDatastreamService::currentSqnum() {
    std::lock_guard lock(lock_);
    catchUp();
    return static_cast<uint32_t>(blocks_.size());
}

void SimDatastreamService::reportStaleSqnum(uint32_t behind) {
    std::lock_guard lock(lock_);
    staleBehind_ = behind;
}

byte_array SimDatastreamService::block(uint32_t sqnum) {
    std::lock_guard lock(lock_);
    catchUp();
    return sqnum < blocks_.size() ? blocks_[sqnum] : byte_array();
}

std::vector<uint32_t> SimDatastreamService::requestedSqnums() const {
    std::lock_guard lock(lock_);
    return requested_;
}

int SimDatastreamService::resetCount() const {
    std::lock_guard lock(lock_);
    return resets_;
}

int SimDatastreamService::openStreamCount() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(streams_.size());
}

int64_t SimDatastreamService::recordingStartGpsSeconds() const {
    std::lock_guard lock(lock_);
    return generator_.startGpsSeconds();
}

SimRecordingConfig SimDatastreamService::recordingConfig() const {
    std::lock_guard lock(lock_);
    return generator_.config();
}
