/*
 * Numbers the records it accepts and hands them out by number, from a ring in memory and, when a
 * path is set, from a PacketRing file behind it. append() checks a record against its stream's
 * last start, then updates file, index and memory under mutex_; read() tries memory before the
 * file. streams_ keeps each stream's latest times and the numbers it still holds, from which
 * stations() builds its summaries. open() takes no lock, so it has to finish before other threads
 * use the store.
 */
#include "seedlink/packetstore.h"

#include "log.h"

#include <algorithm>

namespace {

int64_t nanoseconds(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_nanoseconds();
}

std::string streamKey(const std::string& network, const std::string& station, const std::string& location,
                      const std::string& channel) {
    return network + '_' + station + ' ' + location + '_' + channel;
}

} // namespace

PacketStore::PacketStore(Options options) : options_(std::move(options)) {
    const uint64_t ringSlots = options_.ringBytes / PacketRing::kSlotSize;
    // At least one packet, since numbers are taken modulo this.
    capacity_ = options_.ringPath.empty() ? std::max<uint64_t>(options_.memoryPackets, 1) : std::max<uint64_t>(ringSlots, 1);
    // Memory never holds more than the capacity: 500 packets asked for with a ring of 200 slots
    // gives 200.
    memory_.resize(std::max<size_t>(1, std::min<uint64_t>(options_.memoryPackets, capacity_)));
}

PacketStore::~PacketStore() = default;

bool PacketStore::open() {
    if (options_.ringPath.empty())
        return true;
    ring_ = std::make_unique<PacketRing>(options_.ringPath, capacity_);
    std::vector<std::shared_ptr<const SeedLinkPacket>> newest;
    bool wasReset = false;
    uint64_t count = 0;
    const bool opened = ring_->open(
        [&](const SeedLinkPacket& packet) {
            ++count;
            // One past the highest number seen, so numbers are not used twice after a restart.
            next_ = std::max(next_, packet.sequence + 1);
            index(packet);
        },
        wasReset);
    if (!opened) {
        // Copied first, as the text belongs to the ring that is destroyed next.
        error_ = ring_->error();
        ring_.reset();
        return false;
    }
    if (wasReset) {
        // The numbers and each stream's last start stay; the packets are gone.
        LOG(WARNING) << "SeedLink ring " << options_.ringPath << " was made for another size: emptied, numbering goes on at "
                     << next_;
        for (auto& [key, stream] : streams_)
            stream.held.clear();
    }
    // The held lists were filled in file order: put them in sequence order.
    for (auto& [key, stream] : streams_)
        std::sort(stream.held.begin(), stream.held.end());
    if (!wasReset)
        for (uint64_t s = next_ > memory_.size() ? next_ - memory_.size() : 0; s < next_; ++s)
            if (auto packet = ring_->read(s))
                memory_[s % memory_.size()] = std::make_shared<const SeedLinkPacket>(std::move(*packet));
    LOG(INFO) << "SeedLink ring " << options_.ringPath << ": " << (wasReset ? 0 : count) << " packets of " << capacity_
              << ", next number " << next_;
    return true;
}

void PacketStore::index(const SeedLinkPacket& packet) {
    StreamState& stream = streams_[streamKey(packet.network, packet.station, packet.location, packet.channel)];
    if (stream.network.empty()) {
        stream.network = packet.network;
        stream.station = packet.station;
        stream.location = packet.location;
        stream.channel = packet.channel;
    }
    // A ring that has wrapped is visited with newer packets before older ones; an older start must
    // not move the stream's last times back.
    if (packet.startNs >= stream.lastStartNs || stream.held.empty()) {
        stream.lastStartNs = std::max(stream.lastStartNs, packet.startNs);
        stream.lastEndNs = std::max(stream.lastEndNs, packet.endNs);
    }
    stream.held.emplace_back(packet.sequence, packet.startNs);
}

// Drops the numbers that have been overwritten: with next_ 1000 and capacity 300, those below 700.
// Looks at the front alone, so `held` must be in sequence order.
void PacketStore::forget(StreamState& stream) const {
    const uint64_t first = next_ > capacity_ ? next_ - capacity_ : 0;
    while (!stream.held.empty() && stream.held.front().first < first)
        stream.held.pop_front();
}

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
    std::function<void()> appended;
    {
        std::lock_guard lock(mutex_);
        const auto found = streams_.find(streamKey(packet->network, packet->station, packet->location, packet->channel));
        // A record that comes again, or starts before the stream's last one, gets no number.
        if (found != streams_.end() && packet->startNs <= found->second.lastStartNs)
            return false;
        // Check, number and index share one lock, so each stream's numbers rise with its start
        // times. The number stays used when the ring write fails.
        packet->sequence = next_++;
        if (ring_ && !ring_->write(*packet) && !ringFailed_) {
            // Clients are still served from memory; the log says once why resumes reach less far back.
            ringFailed_ = true;
            LOG(ERROR) << "SeedLink ring: " << ring_->error();
        }
        index(*packet);
        forget(streams_[streamKey(packet->network, packet->station, packet->location, packet->channel)]);
        memory_[packet->sequence % memory_.size()] = packet;
        appended = appended_;
    }
    // Called after the lock is released, so the callback may itself call read() or next(), which
    // take mutex_.
    if (appended)
        appended();
    return true;
}

void PacketStore::setAppendedCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    appended_ = std::move(callback);
}

uint64_t PacketStore::oldest() const {
    std::lock_guard lock(mutex_);
    // The bound follows from the numbers alone; a packet inside it can still be unreadable, and
    // read() then returns nothing.
    const uint64_t window = ring_ ? capacity_ : memory_.size();
    return next_ > window ? next_ - window : 0;
}

uint64_t PacketStore::next() const {
    std::lock_guard lock(mutex_);
    return next_;
}

std::optional<SeedLinkPacket> PacketStore::read(uint64_t sequence) const {
    {
        std::lock_guard lock(mutex_);
        if (sequence >= next_)
            return std::nullopt;
        const auto& held = memory_[sequence % memory_.size()];
        if (held && held->sequence == sequence)
            return *held;
        // With next_ 1000 and capacity 300, 700 is still tried and 699 is not. The check against
        // next_ above keeps the subtraction from wrapping.
        if (!ring_ || next_ - sequence > capacity_)
            return std::nullopt;
    }
    // Outside the lock: a slot being overwritten meanwhile reads as another packet and is refused.
    return ring_->read(sequence);
}

std::vector<PacketStore::StationSummary> PacketStore::stations() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, StationSummary> byId;
    for (auto& [key, stream] : streams_) {
        // append() trims just the stream it adds to, so one that has gone quiet loses its
        // overwritten numbers here.
        forget(stream);
        if (stream.held.empty())
            continue;
        StationSummary& station = byId[stream.network + '_' + stream.station];
        // The first stream sets firstSequence, so the minimum below starts from a real number.
        if (station.streams.empty()) {
            station.network = stream.network;
            station.station = stream.station;
            station.firstSequence = stream.held.front().first;
        }
        station.firstSequence = std::min(station.firstSequence, stream.held.front().first);
        station.nextSequence = std::max(station.nextSequence, stream.held.back().first + 1);
        station.streams.push_back({stream.location, stream.channel, stream.held.front().second, stream.lastEndNs});
    }
    std::vector<StationSummary> all;
    // The map's order makes the list sorted by network and station.
    for (auto& [id, station] : byId)
        all.push_back(std::move(station));
    return all;
}

bool PacketStore::hasStation(const std::string& stationId) const {
    // A station whose packets have all been overwritten is not found, as stations() leaves it out.
    for (const StationSummary& station : stations())
        if (station.id() == stationId)
            return true;
    return false;
}
