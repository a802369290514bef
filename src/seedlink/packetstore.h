#pragma once

#include "dataformats/miniseedrecordheader.h"
#include "seedlink/packetring.h"
#include "seedlink/seedlinkpacket.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The packets the SeedLink server can hand out: the newest in memory, all of them in the ring file
// (when there is one). Records arrive from the archiving threads, which only ever wait for a short
// lock; clients read at their own pace by sequence number. A record whose start is not after the
// last one of its stream is dropped: after a crash the archive writes its last blocks again, and a
// client must not get them a second time under new numbers.
class PacketStore {
public:
    struct Options {
        std::string ringPath;           // empty: memory only
        uint64_t ringBytes = 1ull << 30; // size of the ring file's slots
        size_t memoryPackets = 8192;    // newest packets also kept in memory
    };
    struct StreamSummary {
        std::string location;
        std::string channel;
        int64_t startNs = 0; // first packet held
        int64_t endNs = 0;   // end of the last packet
    };
    struct StationSummary {
        std::string network;
        std::string station;
        uint64_t firstSequence = 0; // first held
        uint64_t nextSequence = 0;  // after the last held
        std::vector<StreamSummary> streams;
        std::string id() const { return network + '_' + station; }
    };

    explicit PacketStore(Options options);
    ~PacketStore();

    // Reads the ring file back. False, with error(), when it cannot be opened or made.
    bool open();
    const std::string& error() const { return error_; }

    // Stores a data record under the next number; false when it repeats its stream (or is no data).
    bool append(const MiniseedRecordHeader& header, std::span<const std::byte> record);
    // Called after each stored packet, on the appending thread, outside the lock: must be quick.
    void setAppendedCallback(std::function<void()> callback);

    // Oldest number still held, and the number the next packet will get.
    uint64_t oldest() const;
    uint64_t next() const;
    uint64_t capacity() const { return capacity_; }
    std::optional<SeedLinkPacket> read(uint64_t sequence) const;
    // The stations and streams with packets held.
    std::vector<StationSummary> stations() const;
    bool hasStation(const std::string& stationId) const;

private:
    struct StreamState {
        std::string network, station, location, channel;
        int64_t lastStartNs = 0;
        int64_t lastEndNs = 0;
        std::deque<std::pair<uint64_t, int64_t>> held; // sequence, start of each packet held
    };
    void index(const SeedLinkPacket& packet);
    void forget(StreamState& stream) const;

    const Options options_;
    uint64_t capacity_;
    std::unique_ptr<PacketRing> ring_;
    std::string error_;

    mutable std::mutex mutex_;
    uint64_t next_ = 0;
    std::vector<std::shared_ptr<const SeedLinkPacket>> memory_; // by sequence modulo its size
    mutable std::map<std::string, StreamState> streams_;         // by "NET_STA LOC_CHA"; pruned lazily
    std::function<void()> appended_;
    bool ringFailed_ = false;
};
