/*
 * Keeps trying to bring up the SeedLink server and puts a switchable link between it and the
 * archive. start() makes the first attempt at once and leaves further ones to the timer; a success
 * stores the server's listener in the shared state, where the function handed out by listener()
 * finds it.
 */
#include "relay/seedlinkstarter.h"

#include "log.h"
#include "relay/relayseedlink.h"

SeedLinkStarter::SeedLinkStarter(RelayConfig config, std::string implementation, std::chrono::milliseconds handshakeTimeout,
                                 std::chrono::milliseconds retry)
    : config_(std::move(config)), implementation_(std::move(implementation)), handshakeTimeout_(handshakeTimeout) {
    retry_.setInterval(int(retry.count()));
    connect(&retry_, &QTimer::timeout, this, &SeedLinkStarter::attempt);
}

SeedLinkStarter::~SeedLinkStarter() { stop(); }

void SeedLinkStarter::start() {
    attempt();
    if (!server_)
        retry_.start();
}

void SeedLinkStarter::attempt() {
    // A failed server is dropped whole: each attempt opens the ring and the port afresh.
    auto server = std::make_unique<RelaySeedLink>(config_, implementation_, handshakeTimeout_);
    if (!server->start()) {
        const std::string failure = server->error();
        if (failure != reportedFailure_)
            LOG(ERROR) << "SeedLink cannot serve on " << config_.seedlink << ": " << failure
                       << "; archiving goes on, the server is tried again every " << retry_.interval() / 1000.0 << " s";
        reportedFailure_ = failure;
        return;
    }
    retry_.stop();
    {
        std::lock_guard lock(shared_->lock);
        shared_->onward = server->listener();
    }
    server_ = std::move(server);
    LOG(INFO) << "SeedLink serves on " << config_.seedlink << (reportedFailure_.empty() ? "" : " now");
    reportedFailure_.clear();
    // Emitted last, so that a slot already finds serving() true.
    Q_EMIT servingStarted();
}

void SeedLinkStarter::stop() {
    retry_.stop();
    {
        // The link is cut before the server is destroyed: the lock waits for a record being passed
        // on, and later ones find nothing to call, so none reaches a store that is gone.
        std::lock_guard lock(shared_->lock);
        shared_->onward = nullptr;
    }
    if (server_)
        server_->stop();
    server_.reset();
}

bool SeedLinkStarter::serving() const { return server_ != nullptr; }

ArchivedRecordListener SeedLinkStarter::listener() {
    // Holding the shared state itself, the function stays valid after the starter is gone. Records
    // that come while nothing serves are dropped here, not queued.
    return [shared = shared_](const MiniseedRecordHeader& header, std::span<const std::byte> record) {
        std::lock_guard lock(shared->lock);
        if (shared->onward)
            shared->onward(header, record);
    };
}
