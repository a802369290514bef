/*
 * Numbers miniSEED records, keeps them in a ring file and in memory, and finds them again by
 * number, stream or time. append() drops repeats, makes sure the mark on disk lies above the
 * number, writes the ring slot, and only then moves next_, the stream index and the memory slots
 * on. A reader gets a number from nextWanted() or nextInWindow() and fetches the packet with
 * read(). mutex_ guards the numbering, the index and memory; open() does not take it, so it has to
 * finish before other threads use the store.
 */
#include "seedlink/packetstore.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Counts from 1970, so one second past midnight on 1 January 1970 gives 1000000000.
int64_t nanoseconds(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_nanoseconds();
}

// Network XX, station ABC, an empty location and channel HHZ give "XX_ABC _HHZ". The log lines of
// append() show the same key.
std::string streamKey(const std::string& network, const std::string& station, const std::string& location,
                      const std::string& channel) {
    return network + '_' + station + ' ' + location + '_' + channel;
}

// How far the mark runs ahead of the numbers handed out: one synced write per this many packets, and
// after a crash a gap of at most this many numbers, a small part of the ring.
uint64_t markStep(uint64_t capacity) { return std::clamp<uint64_t>(capacity / 16, 1, 10000); }

// A repeat is of what came last (the archive writing its last blocks again): only the newest runs
// of a stream are searched for one.
constexpr size_t kRunsSearchedForRepeats = 8;
// A stream whose clock stepped back more often than this (records of two sources interleaved) is
// not searched by time: a window's look-up starts at its first packet, the turns' budget does the rest.
constexpr size_t kMaxRunsSearchedByTime = 256;

} // namespace

// Sizes are fixed here in whole slots. A ringBytes below one slot still gives one slot and a
// memoryPackets of 0 still one place, so taking a number modulo memory_.size() cannot divide by
// zero.
PacketStore::PacketStore(Options options) : options_(std::move(options)) {
    const uint64_t ringSlots = options_.ringBytes / PacketRing::kSlotSize;
    capacity_ = options_.ringPath.empty() ? std::max<uint64_t>(options_.memoryPackets, 1) : std::max<uint64_t>(ringSlots, 1);
    // Not larger than capacity_, so memory does not go on holding packets that the index has
    // already pruned.
    memory_.resize(std::max<size_t>(1, std::min<uint64_t>(options_.memoryPackets, capacity_)));
}

PacketStore::~PacketStore() {
    // Stopped cleanly: numbering goes on without a gap.
    std::lock_guard lock(mutex_);
    // Brings the mark back from its step ahead: with mark_ 124 and next_ 70 the file then says 70,
    // and the next open() goes on there. After a failed store the higher mark stays, which costs
    // only a gap.
    if (!options_.markPath.empty() && opened_ && !storeFailed_ && mark_ != next_)
        writeMark(next_);
}

// Numbering starts at the mark and is raised by any higher number the ring holds, so either file
// alone keeps a number from being used again. The rest rebuilds from the packets what is kept only
// in memory: the stream index and the newest packets.
bool PacketStore::open() {
    if (!options_.markPath.empty() && !readMark(mark_))
        return false;
    // After a crash at number 70 with a mark of 124, numbering goes on at 124; 70 to 123 stay
    // unused, because some of them may have been sent to clients.
    next_ = mark_;
    opened_ = true;
    if (options_.ringPath.empty())
        return true;
    ring_ = std::make_unique<PacketRing>(options_.ringPath, capacity_);
    std::vector<std::shared_ptr<const SeedLinkPacket>> newest;
    bool wasReset = false;
    uint64_t count = 0;
    const bool opened = ring_->open(
        [&](const SeedLinkPacket& packet) {
            ++count;
            // Covers a mark that is not configured, or whose file is gone while the ring is still
            // there.
            next_ = std::max(next_, packet.sequence + 1);
            // Slots come in file order: in a ring of 500, slot 0 may hold number 1000 and slot 1
            // number 501. The runs and last times that index() notes here are therefore
            // provisional.
            index(streams_[streamKey(packet.network, packet.station, packet.location, packet.channel)], packet);
        },
        wasReset);
    if (!opened) {
        error_ = ring_->error();
        ring_.reset();
        return false;
    }
    if (wasReset) {
        // The numbers and each stream's last start stay; the packets are gone.
        LOG(WARNING) << "SeedLink ring " << options_.ringPath << " was made for another size: emptied, numbering goes on at "
                     << next_;
        for (auto& [key, stream] : streams_) {
            stream.held.clear();
            stream.runs.clear();
        }
    }
    // The held lists were filled in file order: put them in number order, and find their runs.
    for (auto& [key, stream] : streams_) {
        // Number order is what forget(), runRange() and the binary searches by number depend on.
        std::sort(stream.held.begin(), stream.held.end(), [](const Held& a, const Held& b) { return a.sequence < b.sequence; });
        // Starts 10, 20, 15, 30 under numbers 4, 7, 8, 9 give runs beginning at 4 and 8. An equal
        // start begins a new run too, so starts rise strictly within each.
        stream.runs.clear();
        for (size_t i = 0; i < stream.held.size(); ++i)
            if (i == 0 || stream.held[i].startNs <= stream.held[i - 1].startNs)
                stream.runs.push_back(stream.held[i].sequence);
        // Replaces the times of the last slot visited by those of the highest number, which
        // holdsStart() compares with.
        if (!stream.held.empty()) {
            stream.lastStartNs = stream.held.back().startNs;
            stream.lastEndNs = stream.held.back().endNs;
        }
    }
    // With next_ 10 and 8 places this reads numbers 2 to 9. The comparison keeps the unsigned
    // difference from wrapping when fewer numbers than places exist. Numbers the ring does not
    // hold, such as those skipped after a crash, leave their place as it is.
    if (!wasReset)
        for (uint64_t s = next_ > memory_.size() ? next_ - memory_.size() : 0; s < next_; ++s)
            if (auto packet = ring_->read(s))
                memory_[s % memory_.size()] = std::make_shared<const SeedLinkPacket>(std::move(*packet));
    LOG(INFO) << "SeedLink ring " << options_.ringPath << ": " << (wasReset ? 0 : count) << " packets of " << capacity_
              << ", next number " << next_;
    return true;
}

// Adds a packet at the end of its stream's lists; an empty network marks a stream just created,
// whose names and IDs are filled in from the packet. append() calls it in number order, so there a
// new run means that the clock did not move forward.
void PacketStore::index(StreamState& stream, const SeedLinkPacket& packet) {
    if (stream.network.empty()) {
        stream.network = packet.network;
        stream.station = packet.station;
        stream.location = packet.location;
        stream.channel = packet.channel;
        stream.stationId = packet.stationId();
        stream.streamId = packet.streamId();
    }
    // Opened from the ring, packets come in file order: the caller sorts and finds the runs.
    if (stream.held.empty() || packet.startNs <= stream.held.back().startNs)
        stream.runs.push_back(packet.sequence);
    // Set also when the start steps back: "last" is the newest by number, not the latest in time.
    stream.lastStartNs = packet.startNs;
    stream.lastEndNs = packet.endNs;
    stream.held.push_back({packet.sequence, packet.startNs, packet.endNs});
}

// Drops the entries whose slots have been taken by newer numbers: with capacity 100 and next_ 250,
// everything below 150. It is const so that the reading methods can prune as well. The caller
// holds mutex_.
void PacketStore::forget(StreamState& stream) const {
    const uint64_t first = next_ > capacity_ ? next_ - capacity_ : 0;
    while (!stream.held.empty() && stream.held.front().sequence < first)
        stream.held.pop_front();
    // A run is over when the next one begins at or before the oldest packet held. With runs at 10
    // and 40 and the oldest packet now 45, run 10 goes, and the start of run 40 is then moved up
    // to 45, a number that is held.
    while (!stream.runs.empty() && (stream.held.empty() || (stream.runs.size() > 1 && stream.runs[1] <= stream.held.front().sequence)))
        stream.runs.pop_front();
    if (!stream.runs.empty() && !stream.held.empty())
        stream.runs.front() = stream.held.front().sequence;
}

// Runs are stored as numbers, not indices, because indices shift whenever forget() takes packets
// off the front. Held numbers 12, 15, 20, 22 with runs at 12 and 20 give {0, 2} and {2, 4}. `run`
// must be below runs.size().
std::pair<size_t, size_t> PacketStore::runRange(const StreamState& stream, size_t run) {
    const auto at = [&](uint64_t sequence) {
        return size_t(std::lower_bound(stream.held.begin(), stream.held.end(), sequence,
                                       [](const Held& h, uint64_t s) { return h.sequence < s; }) -
                      stream.held.begin());
    };
    const size_t first = at(stream.runs[run]);
    const size_t last = run + 1 < stream.runs.size() ? at(stream.runs[run + 1]) : stream.held.size();
    return {first, last};
}

// Compares start times only, to the nanosecond; the samples are not looked at. A start that lies
// further back than the runs searched counts as new.
bool PacketStore::holdsStart(const StreamState& stream, int64_t startNs) const {
    // The newest start is known even when the ring lost its packets (a ring of another size).
    if (startNs == stream.lastStartNs)
        return true;
    const size_t runs = stream.runs.size();
    // With 12 runs this searches 4 to 11; with 8 or fewer, all of them.
    for (size_t run = runs > kRunsSearchedForRepeats ? runs - kRunsSearchedForRepeats : 0; run < runs; ++run) {
        const auto [first, last] = runRange(stream, run);
        // Binary search by time holds only inside one run. Across a step back the starts are not
        // sorted, and a repeat could be missed.
        const auto found = std::lower_bound(stream.held.begin() + long(first), stream.held.begin() + long(last), startNs,
                                            [](const Held& h, int64_t t) { return h.startNs < t; });
        if (found != stream.held.begin() + long(last) && found->startNs == startNs)
            return true;
    }
    return false;
}

// The packet is built before the lock is taken; the check for a repeat, the two file writes and
// the numbering happen under it, so that numbers reach the ring in order. A refusal leaves next_
// alone, and the number goes to the next record taken.
bool PacketStore::append(const MiniseedRecordHeader& header, std::span<const std::byte> record) {
    if (!header.isData() || record.size() != SeedLinkPacket::kRecordLength)
        return false;
    auto packet = std::make_shared<SeedLinkPacket>();
    packet->network = header.network;
    packet->station = header.station;
    packet->location = header.location;
    packet->channel = header.channel;
    packet->startNs = nanoseconds(header.start);
    packet->endNs = nanoseconds(header.end());
    std::copy(record.begin(), record.end(), packet->record.begin());
    const std::string key = streamKey(packet->network, packet->station, packet->location, packet->channel);
    std::function<void()> appended;
    {
        std::lock_guard lock(mutex_);
        // Looked up without creating, so that a record refused further down leaves no empty stream
        // behind.
        const auto found = streams_.find(key);
        if (found != streams_.end()) {
            StreamState& stream = found->second;
            // Pruned first, so that a start whose packet has left the ring is not taken for a
            // repeat, except the newest, which is remembered apart.
            forget(stream);
            if (holdsStart(stream, packet->startNs)) {
                if (!std::exchange(stream.repeating, true))
                    LOG(INFO) << "SeedLink: " << key << ": the record of " << seedlinktime::formatIso(packet->startNs)
                              << " is held already, dropped with any that follow it so";
                return false;
            }
            stream.repeating = false;
            // Every step of a clock set back is told; a stream that steps back all the time, only now and then.
            if (packet->startNs < stream.lastStartNs && (++stream.stepsBack <= 10 || stream.stepsBack % 1000 == 0))
                LOG(WARNING) << "SeedLink: " << key << " steps back in time, from " << seedlinktime::formatIso(stream.lastStartNs)
                             << " to " << seedlinktime::formatIso(packet->startNs) << ": served as it comes (step "
                             << stream.stepsBack << ")";
        }
        // With capacity 1000 the step is 62: when next_ and mark_ are both 62 the mark is written
        // as 124, and numbers 62 to 123 then need no further synced write.
        packet->sequence = next_;
        // The mark first: a number is only handed out below a mark on disk.
        if (!options_.markPath.empty() && next_ >= mark_ && !writeMark(next_ + markStep(capacity_)))
            return false;
        if (ring_ && !ring_->write(*packet)) {
            if (!std::exchange(storeFailed_, true))
                LOG(ERROR) << "SeedLink ring: " << ring_->error() << ": no packets are stored until it can be written again";
            return false;
        }
        // Reached only after the mark and the ring have both accepted the packet, as a failure of
        // either sets the flag.
        if (std::exchange(storeFailed_, false))
            LOG(INFO) << "SeedLink: packets are stored again, from number " << next_;
        // Raised before forget() below: storing 250 in a ring of 100 overwrites the slot of 150,
        // and only with next_ at 251 does the index drop 150.
        ++next_;
        StreamState& stream = streams_[key];
        index(stream, *packet);
        forget(stream);
        memory_[packet->sequence % memory_.size()] = packet;
        // Copied under the lock and called after it: the callback may be replaced meanwhile, and
        // one that calls back into the store would block on mutex_.
        appended = appended_;
    }
    if (appended)
        appended();
    return true;
}

// Expects one decimal number, ended by a newline or the end of the text. A file that does not
// exist means a new numbering from 0; any other failure stops open().
bool PacketStore::readMark(uint64_t& mark) {
    mark = 0;
    const int fd = ::open(options_.markPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error_ = options_.markPath + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // One byte more than is read, so the text stays zero-terminated for strtoull().
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char* end = nullptr;
    const unsigned long long value = n > 0 ? std::strtoull(text, &end, 10) : 0;
    // `end` is still null when nothing was read, so n has to be tested before it is dereferenced.
    // "124" passes with or without its newline; "12x" and a text without digits do not.
    if (n <= 0 || end == text || (*end != '\n' && *end != 0)) {
        // A mark that cannot be read could be below numbers handed out: refuse rather than guess.
        error_ = options_.markPath + ": no sequence number in it (remove it only with the ring file)";
        return false;
    }
    mark = value;
    return true;
}

// Writes and syncs a second file, then renames it over the old one, so that a reader finds the old
// number or the new one and not half of one. A short write counts as a failure.
bool PacketStore::writeMark(uint64_t mark) {
    const std::string temporary = options_.markPath + ".new";
    const std::string text = std::to_string(mark) + "\n";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    written = written && ::rename(temporary.c_str(), options_.markPath.c_str()) == 0;
    if (!written) {
        if (!std::exchange(storeFailed_, true))
            LOG(ERROR) << "SeedLink: " << options_.markPath << ": cannot write the sequence mark: " << std::strerror(errno)
                       << ": no packets are stored until it can be written";
        return false;
    }
    // Changed only on success: after a failure next_ is still not below mark_, and the next
    // append() tries the write again.
    mark_ = mark;
    return true;
}

void PacketStore::setAppendedCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    appended_ = std::move(callback);
}

// Worked out from the numbering alone: next_ 250 and a window of 100 give 150. Numbers skipped
// after a crash count too, so there may be no packet under the one returned.
uint64_t PacketStore::oldest() const {
    std::lock_guard lock(mutex_);
    const uint64_t window = ring_ ? capacity_ : memory_.size();
    return next_ > window ? next_ - window : 0;
}

uint64_t PacketStore::next() const {
    std::lock_guard lock(mutex_);
    return next_;
}

// Several numbers share a memory place (3 and 11 with 8 places), so the packet's own number
// decides whether it is the one asked for. The caller gets a copy, which later writes do not
// touch.
std::optional<SeedLinkPacket> PacketStore::read(uint64_t sequence) const {
    {
        std::lock_guard lock(mutex_);
        if (sequence >= next_)
            return std::nullopt;
        const auto& held = memory_[sequence % memory_.size()];
        if (held && held->sequence == sequence)
            return *held;
        if (!ring_ || next_ - sequence > capacity_)
            return std::nullopt;
    }
    // Outside the lock: a slot being overwritten meanwhile reads as another packet and is refused.
    return ring_->read(sequence);
}

// Groups the streams by station, in order of ID. A stream whose packets have all left the ring is
// passed over, though its state stays for the check for repeats.
std::vector<PacketStore::StationSummary> PacketStore::stations() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, StationSummary> byId;
    for (auto& [key, stream] : streams_) {
        forget(stream);
        if (stream.held.empty())
            continue;
        StationSummary& station = byId[stream.network + '_' + stream.station];
        // An empty list marks a summary just created. Its firstSequence must come from a real
        // packet first, or the default 0 would win every min() below.
        if (station.streams.empty()) {
            station.network = stream.network;
            station.station = stream.station;
            station.firstSequence = stream.held.front().sequence;
        }
        station.firstSequence = std::min(station.firstSequence, stream.held.front().sequence);
        station.nextSequence = std::max(station.nextSequence, stream.held.back().sequence + 1);
        station.streams.push_back({stream.location, stream.channel, stream.held.front().startNs, stream.lastEndNs});
    }
    std::vector<StationSummary> all;
    for (auto& [id, station] : byId)
        all.push_back(std::move(station));
    return all;
}

// Takes the lock through stations(), so it must not be called with mutex_ held.
bool PacketStore::hasStation(const std::string& stationId) const {
    for (const StationSummary& station : stations())
        if (station.id() == stationId)
            return true;
    return false;
}

// Takes the lowest match of all wanted streams: one holding 3 and 9 and another holding 5 and 7
// give 7 when `from` is 6. The lists are not pruned here, so read() may return nothing for the
// number found.
uint64_t PacketStore::nextWanted(uint64_t from, const StreamFilter& wanted) const {
    std::lock_guard lock(mutex_);
    uint64_t first = next_;
    for (auto& [key, stream] : streams_) {
        if (stream.held.empty() || stream.held.back().sequence < from || !wanted(stream.stationId, stream.streamId))
            continue;
        const auto found = std::lower_bound(stream.held.begin(), stream.held.end(), from,
                                            [](const Held& h, uint64_t s) { return h.sequence < s; });
        if (found != stream.held.end())
            first = std::min(first, found->sequence);
    }
    return first;
}

// Each run is cut to the stretch that lies in the window, then to the numbers from `from` on; the
// lowest number left over all runs and streams is the answer. A missing bound leaves that side
// open.
uint64_t PacketStore::nextInWindow(uint64_t from, const StreamFilter& wanted, std::optional<int64_t> startNs,
                                   std::optional<int64_t> endNs) const {
    std::lock_guard lock(mutex_);
    uint64_t first = next_;
    const auto byStart = [](const Held& h, int64_t t) { return h.startNs < t; };
    for (auto& [key, stream] : streams_) {
        forget(stream);
        if (stream.held.empty() || stream.held.back().sequence < from || !wanted(stream.stationId, stream.streamId))
            continue;
        // The search cannot end past the list, because the test above made sure that the newest
        // number is not below `from`.
        if (stream.runs.size() > kMaxRunsSearchedByTime) {
            first = std::min(first, std::lower_bound(stream.held.begin(), stream.held.end(), from, [](const Held& h, uint64_t s) {
                                        return h.sequence < s;
                                    })->sequence);
            continue;
        }
        for (size_t run = 0; run < stream.runs.size(); ++run) {
            const auto [begin, end] = runRange(stream, run);
            const auto runBegin = stream.held.begin() + long(begin), runEnd = stream.held.begin() + long(end);
            // Starts rise within a run: the window is one stretch of it. A packet that starts before
            // the window may still end in it.
            size_t low = begin;
            if (startNs) {
                // Packets of 0-10, 10-20 and 20-30 with a window from 15: the search stops at
                // index 2, the step back takes in index 1, which ends at 20, and leaves out index
                // 0, which ends at 10.
                low = size_t(std::lower_bound(runBegin, runEnd, *startNs, byStart) - stream.held.begin());
                while (low > begin && stream.held[low - 1].endNs > *startNs)
                    --low;
            }
            // The first packet that starts at or after the window's end is already outside.
            const size_t high = endNs ? size_t(std::lower_bound(runBegin, runEnd, *endNs, byStart) - stream.held.begin()) : end;
            const size_t fromIndex = size_t(std::lower_bound(runBegin, runEnd, from, [](const Held& h, uint64_t s) {
                                                return h.sequence < s;
                                            }) -
                                            stream.held.begin());
            // With low 1, high 3 and fromIndex 2, the packet at index 2 is the run's first match.
            const size_t i = std::max(low, fromIndex);
            if (i < high)
                first = std::min(first, stream.held[i].sequence);
        }
    }
    return first;
}
