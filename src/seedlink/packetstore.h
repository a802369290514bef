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
// lock; clients read at their own pace by sequence number. A record whose stream already holds one
// of the same start is dropped: after a crash the archive writes its last blocks again, and a
// client must not get them a second time under new numbers. Any other record is taken, also one
// that steps back in time (a recorder's clock set back), with a log line.
//
// Numbers are never handed out twice, even when the ring's newest slots are lost (a power cut):
// a mark above every number handed out is kept, synced, in a file of its own, and numbering goes
// on above it after a restart. When the ring or that file cannot be written, no numbers are handed
// out until it can again.
class PacketStore {
public:
    struct Options {
        std::string ringPath;           // empty: memory only
        std::string markPath;           // the numbering's high-water mark; empty: none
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

    // Stores a data record under the next number; false when it repeats its stream, is no data, or
    // cannot be stored.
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

    // Which streams a client wants, by station ID ("NET_STA") and stream ID ("LOC_B_S_SS"). Called
    // under the store's lock: it must not call the store.
    using StreamFilter = std::function<bool(const std::string& stationId, const std::string& streamId)>;
    // The first number from `from` on that a wanted stream holds; next() when none does.
    uint64_t nextWanted(uint64_t from, const StreamFilter& wanted) const;
    // The first number from `from` on of a wanted stream's packet in a time window (ending after
    // its start, starting before its end), from the streams' index by time; next() when none is.
    uint64_t nextInWindow(uint64_t from, const StreamFilter& wanted, std::optional<int64_t> startNs,
                          std::optional<int64_t> endNs) const;

private:
    struct Held {
        uint64_t sequence;
        int64_t startNs;
        int64_t endNs;
    };
    struct StreamState {
        std::string network, station, location, channel;
        std::string stationId, streamId;
        int64_t lastStartNs = 0; // of the newest packet
        int64_t lastEndNs = 0;
        std::deque<Held> held; // in number order
        // Where a run of rising start times begins (a number held), so that each run can be
        // searched by time: one run unless the recorder's clock stepped back.
        std::deque<uint64_t> runs;
        bool repeating = false; // the last record offered was a repeat (logged once per series)
        uint64_t stepsBack = 0;
    };
    void index(StreamState& stream, const SeedLinkPacket& packet);
    void forget(StreamState& stream) const;
    bool holdsStart(const StreamState& stream, int64_t startNs) const;
    // The held packets of one run: [first, last) indices into `held`.
    static std::pair<size_t, size_t> runRange(const StreamState& stream, size_t run);
    bool readMark(uint64_t& mark);
    bool writeMark(uint64_t mark);

    const Options options_;
    uint64_t capacity_;
    std::unique_ptr<PacketRing> ring_;
    std::string error_;

    mutable std::mutex mutex_;
    uint64_t next_ = 0;
    std::vector<std::shared_ptr<const SeedLinkPacket>> memory_; // by sequence modulo its size
    mutable std::map<std::string, StreamState> streams_;         // by "NET_STA LOC_CHA"; pruned lazily
    std::function<void()> appended_;
    uint64_t mark_ = 0;        // every number handed out is below it
    bool opened_ = false;
    bool storeFailed_ = false; // the last write failed: logged once until one succeeds
};
