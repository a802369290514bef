#pragma once

#include "relay/health/relayhealth.h"
#include "relay/recorderfollower.h"
#include "relay/relayconfig.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class FeatureFactoryRegistry;
class StandardDeviceInitializer;

// The station relay: the program's core (connections, reactors, identification, features) and one
// follower per configured recorder, with a status record per recorder every minute. Every record
// that reaches the archive also goes to the record listener, the one place where live data leaves
// the relay. Runs on the thread of the Qt event loop that created it.
class Relay : public QObject {
    Q_OBJECT
public:
    explicit Relay(RelayConfig config, RecorderFollower::Timing timing = RecorderFollower::Timing(),
                   ArchivedRecordListener listener = {}, HealthTiming healthTiming = HealthTiming());
    ~Relay() override;

    void start();
    // Ends every stream, stops the reactors and saves every archive's checkpoint. Idempotent.
    void stop();

    void setStatusInterval(std::chrono::milliseconds interval) { statusTimer_.setInterval(int(interval.count())); }
    // One log record per recorder.
    void logStatus() const;
    const std::vector<std::unique_ptr<RecorderFollower>>& followers() const { return followers_; }
    // The health figures, state of health and log channels of the recorders.
    RelayHealth& health() { return *health_; }

private:
    const RelayConfig config_;
    RelayLinks links_;
    std::shared_ptr<FeatureFactoryRegistry> registry_;
    std::shared_ptr<StandardDeviceInitializer> initializer_;
    std::unique_ptr<RelayHealth> health_;
    std::vector<std::unique_ptr<RecorderFollower>> followers_;
    QTimer statusTimer_;
    bool stopped_ = false;
};
