#pragma once

#include "relay/health/healthboard.h"
#include "relay/health/stationhealth.h"

#include <memory>
#include <vector>

// The relay's health: the board of figures that every archived record updates, and one
// StationHealth per recorder that adds its state of health and log channels.
class RelayHealth {
public:
    RelayHealth(const RelayConfig& config, ArchivedRecordListener onward, HealthTiming timing = HealthTiming());
    ~RelayHealth();

    // What recorder `index`'s archive tells its listener: the board's figures, then `onward`.
    ArchivedRecordListener listenerFor(size_t index) const;
    // Watches the recorders once their followers exist (in the configuration's order).
    void watch(const RelayLinks& links, const std::vector<std::unique_ptr<RecorderFollower>>& followers);
    void start();
    void stop();
    std::shared_ptr<HealthBoard> board() const { return board_; }

private:
    const RelayConfig& config_;
    const ArchivedRecordListener onward_;
    const HealthTiming timing_;
    std::shared_ptr<HealthBoard> board_;
    std::vector<std::unique_ptr<StationHealth>> stations_;
};
