/*
 * Wires the program's core together and runs one follower per configured recorder on top of it.
 * The constructor builds the connection, line and device managers in order of dependence and
 * shares them with the followers through `links_`. Records reach the listener by way of the health
 * object, which hands each follower its own listener. start() opens the core before the followers,
 * and stop() takes everything down in a fixed order so that checkpoints are saved only when no
 * reactor runs.
 */
#include "relay/relay.h"

#include "device/devicemanager.h"
#include "device/programfeatures.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "log.h"

#include <QDir>

Relay::Relay(RelayConfig config, RecorderFollower::Timing timing, ArchivedRecordListener listener, HealthTiming healthTiming)
    : config_(std::move(config)) {
    links_.connections = std::make_shared<ConnectionManager>();
    links_.lines = std::make_shared<LineManager>(links_.connections);
    registry_ = createProgramFeatureRegistry();
    initializer_ = std::make_shared<StandardDeviceInitializer>(registry_);
    links_.devices = std::make_shared<DeviceManager>(initializer_, links_.lines, links_.connections);
    health_ = std::make_unique<RelayHealth>(config_, listener, healthTiming);
    // The size before the push is the new follower's index: the first recorder gets
    // listenerFor(0), the second listenerFor(1). So `health_` must exist before this loop.
    for (const RelayConfig::Recorder& recorder : config_.recorders)
        followers_.push_back(std::make_unique<RecorderFollower>(recorder, config_, links_, health_->listenerFor(followers_.size()), timing));
    health_->watch(links_, followers_);
    statusTimer_.setInterval(60000);
    connect(&statusTimer_, &QTimer::timeout, this, &Relay::logStatus);
}

Relay::~Relay() { stop(); }

void Relay::start() {
    QDir().mkpath(config_.archive);
    QDir().mkpath(config_.state);
    LOG(INFO) << "Relay: " << followers_.size() << " recorder(s) into " << config_.archive.toStdString() << ", checkpoints in "
              << config_.state.toStdString();
    links_.connections->start();
    for (auto& follower : followers_)
        follower->start();
    health_->start();
    statusTimer_.start();
}

void Relay::stop() {
    if (stopped_)
        return;
    // Never cleared again, so the destructor's call does nothing after an explicit stop().
    stopped_ = true;
    statusTimer_.stop();
    health_->stop();
    // Followers end their streams while the connections still run; finish() has to wait until the
    // reactors below have stopped.
    for (auto& follower : followers_)
        follower->stop();
    links_.connections->stop();
    // No block reaches an archive past this point.
    for (const Reactor::Ptr& reactor : links_.lines->reactors())
        reactor->stop();
    for (auto& follower : followers_)
        follower->finish();
    logStatus();
    LOG(INFO) << "Relay stopped";
}

void Relay::logStatus() const {
    for (const auto& follower : followers_)
        LOG(INFO) << "Status: " << follower->statusLine().toStdString();
}
