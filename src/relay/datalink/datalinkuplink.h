#pragma once

#include "relay/datalink/archivedayfiles.h"
#include "relay/datalink/uplinkcheckpoint.h"
#include "relay/stationarchiver.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

class DataLinkClient;

// Hands every record of the archive to one ring server over DataLink, in order per stream, each
// written with an acknowledgement asked for. It reads the records back from the day files: the
// archive's listener only tells it which day file grew, so a ring server that is slow or down
// costs the archive a set insertion and nothing else, and after an outage it goes on from its
// checkpoint through the day files, as far back as they go. Before it writes after a connect it
// asks the ring what it holds per stream, and leaves out what the ring has: a cut between a write
// and its acknowledgement sends nothing twice. Runs on a thread of its own.
class DataLinkUplink {
public:
    struct Options {
        QString name; // the checkpoint's: state/datalink-NAME.checkpoint
        std::string host;
        uint16_t port = 0;
        bool tls = false;
        std::string tlsCa; // the authorities trusted (PEM); empty: the system's
        QString archive;
        QString state;
        std::string clientId = "morvel-relay";
        std::chrono::milliseconds retry{10000};
        std::chrono::milliseconds timeout{30000};
        // Writes sent before their acknowledgements are waited for.
        size_t window = 64;
        std::chrono::milliseconds checkpointInterval{1000};
    };
    struct Counters {
        uint64_t sent = 0;         // acknowledged
        uint64_t inRing = 0;       // left out: the ring had them
        uint64_t connections = 0;
    };

    explicit DataLinkUplink(Options options);
    ~DataLinkUplink();
    DataLinkUplink(const DataLinkUplink&) = delete;
    DataLinkUplink& operator=(const DataLinkUplink&) = delete;

    // Reads the checkpoint and starts the thread; false with error() when the checkpoint or the
    // authorities to trust are unreadable.
    bool start();
    // Waits for the acknowledgements of what was sent, saves the checkpoint and ends the thread.
    void stop();
    // For the archive: called on its thread for every record it wrote.
    ArchivedRecordListener listener();
    QString checkpointPath() const;
    QString error() const;
    // "HOST:PORT", and " over TLS" when so.
    std::string address() const;
    Counters counters() const;

private:
    struct Shared {
        std::mutex lock;
        std::condition_variable wake;
        std::set<QString> grown; // day files written since the thread last looked
        bool stopping = false;
    };
    struct InFlight {
        std::string stream;
        int64_t lastSample;
    };

    void run(DataLinkClient& client);
    // Connects, and lines up the day files from the checkpoint; false when the server cannot be had.
    bool connectAndCatchUp(DataLinkClient& client);
    // Sends what `dayFile` holds past its offset; false when the connection failed.
    bool sendFrom(DataLinkClient& client, const QString& dayFile);
    bool acknowledgeOldest(DataLinkClient& client);
    void saveCheckpoint(bool now);
    int64_t sentUpTo(const std::string& stream) const;

    const Options options_;
    const ArchiveDayFiles files_;
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::unique_ptr<DataLinkClient> client_;
    std::thread thread_;

    // The thread's own.
    UplinkCheckpoint checkpoint_;
    bool checkpointDirty_ = false;
    std::chrono::steady_clock::time_point lastSave_;
    std::map<std::string, int64_t> ringEnds_;    // per stream id, from the ring at connect
    std::map<QString, uint64_t> offsets_;        // per day file: how far it was sent
    std::deque<InFlight> inFlight_;
    std::map<std::string, int64_t> sentEnds_;    // per stream: the last sample sent (acknowledged or not)
    std::string reportedFailure_;

    mutable std::mutex stateLock_;
    QString error_;
    Counters counters_;
};
