#pragma once

#include "recordermodel.h"
#include "simrecordgenerator.h"
#include "simrecorderstate.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The recorder's data storage and its live stream (command 9). The storage is a sequence of
// blocks numbered from 0, each one 512-byte record: a metadata record first and then once a
// minute, the data records in between as the recorder's clock completes them. At start-up it
// already holds the last `storedMinutes` of recording. A stream belongs to the connection that
// asked for it: it sends the stored blocks from the requested number at once, then each new block
// as it is stored, until the host closes it or the connection goes. One stream per connection; a
// new request replaces it. Thread-safe.
class SimDatastreamService : public SimPushSource {
public:
    using Clock = SimRecorderState::Clock;

    static constexpr int kDefaultStoredMinutes = 60;
    static constexpr int64_t kMetadataInterval = 60; // seconds

    explicit SimDatastreamService(Clock clock = [] { return std::chrono::system_clock::now(); },
                                  int storedMinutes = kDefaultStoredMinutes, SimRecordingConfig config = SimRecordingConfig());

    std::vector<MmxpPacket> handle(const MmxpPacket& request, RecorderModel::ConnectionId connection);

    std::vector<MmxpPacket> due(RecorderModel::ConnectionId connection) override;
    void closeStream(RecorderModel::ConnectionId connection, int stream) override;
    void connectionClosed(RecorderModel::ConnectionId connection) override;

    // The number the next stored block gets, which the recorder reports as its current one (its
    // write pointer): all blocks below it can be streamed at once.
    uint32_t currentSqnum();
    // Empties the storage, which starts again with a metadata record (block 0), as after the
    // recorder's own storage reset.
    void resetStorage();
    // The recorder restarts: its recording stops at recorder second `atGpsSeconds` and begins
    // again, with a metadata record and its samples counted from 0, `offSeconds` later. Only
    // before the storage has reached that second (the backlog is made on first use).
    void restartRecording(int64_t atGpsSeconds, int offSeconds);
    // Reports a current block `behind` blocks below the true one (never below 0), as a recorder
    // that comes back from a restart with a stale block count does; its blocks stay as they are.
    void reportStaleSqnum(uint32_t behind);
    // A stored block (after bringing the storage up to the clock); empty beyond the last one.
    byte_array block(uint32_t sqnum);
    // First block numbers of the stream requests received, in order.
    std::vector<uint32_t> requestedSqnums() const;
    int resetCount() const;
    int openStreamCount() const;
    // The recording's first sample is at this recorder time (seconds since 1980-01-06).
    int64_t recordingStartGpsSeconds() const;
    SimRecordingConfig recordingConfig() const;

private:
    struct Stream {
        int number = 0;
        uint32_t next = 0;
        bool plain = true;
    };

    int64_t nowGpsSeconds() const;
    // Stores the records completed up to the clock's current second. Called with lock_ held.
    void catchUp();
    std::vector<MmxpPacket> startStream(ByteReader& reader, RecorderModel::ConnectionId connection);

    mutable std::mutex lock_;
    Clock clock_;
    SimRecordGenerator generator_;
    std::vector<byte_array> blocks_;
    int64_t storedUntil_;         // recorder second up to which the generator has run
    int64_t nextMetadata_;        // recorder second of the next metadata record
    std::map<RecorderModel::ConnectionId, Stream> streams_;
    int lastStreamNumber_ = 0;
    std::vector<uint32_t> requested_;
    int resets_ = 0;
    uint32_t staleBehind_ = 0;
};
