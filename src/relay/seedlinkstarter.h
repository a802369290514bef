#pragma once

#include "relay/relayconfig.h"
#include "relay/stationarchiver.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class RelaySeedLink;

// Starts the relay's SeedLink server beside the archive, which never waits for it: while the
// server cannot start (its port taken, its ring not a file) it is tried again every `retry`,
// logged once per reason. The archive's records reach it from the moment it serves. Lives on the
// relay's main thread; the listener may be called on any.
class SeedLinkStarter : public QObject {
    Q_OBJECT
public:
    SeedLinkStarter(RelayConfig config, std::string implementation, std::chrono::milliseconds handshakeTimeout,
                    std::chrono::milliseconds retry);
    ~SeedLinkStarter() override;

    // Tries now, and again later while it fails.
    void start();
    void stop();
    bool serving() const;
    // For the relay: every archived record, to the server once it serves.
    ArchivedRecordListener listener();

Q_SIGNALS:
    void servingStarted();

private:
    void attempt();

    const RelayConfig config_;
    const std::string implementation_;
    const std::chrono::milliseconds handshakeTimeout_;
    QTimer retry_;
    std::unique_ptr<RelaySeedLink> server_; // the one that serves, or none
    std::string reportedFailure_;
    struct Shared {
        std::mutex lock;
        ArchivedRecordListener onward; // empty while nothing serves
    };
    const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};
