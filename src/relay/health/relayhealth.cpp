/*
 * Puts the health figures between the recorders' archives and the rest of the relay: an archived
 * record is counted on the shared board first, then handed onward. watch() has to run before
 * start(), because start() reaches just the stations that exist by then.
 */
#include "relay/health/relayhealth.h"

#include <boost/date_time/posix_time/posix_time.hpp>

RelayHealth::RelayHealth(const RelayConfig& config, ArchivedRecordListener onward, HealthTiming timing)
    : config_(config), onward_(std::move(onward)), timing_(timing),
      board_(std::make_shared<HealthBoard>(config.recorders.size())) {}

// stop() lets the stations write what they still hold; calling it again is harmless, since a
// stopped station returns at once.
RelayHealth::~RelayHealth() { stop(); }

ArchivedRecordListener RelayHealth::listenerFor(size_t index) const {
    // The listener holds its own copies of the board pointer and of `onward`, so it does not refer
    // back to this object.
    return [board = board_, onward = onward_, index](const MiniseedRecordHeader& header, std::span<const std::byte> record) {
        board->recordArchived(index, header, record, boost::posix_time::microsec_clock::universal_time());
        if (onward)
            onward(header, record);
    };
}

void RelayHealth::watch(const RelayLinks& links, const std::vector<std::unique_ptr<RecorderFollower>>& followers) {
    for (size_t i = 0; i < followers.size(); ++i)
    {
        stations_.push_back(std::make_unique<StationHealth>(i, followers[i]->recorder(), config_, links, *followers[i], board_,
                                                            onward_, timing_));
        QObject::connect(stations_.back().get(), &StationHealth::timingKnown, followers[i].get(), &RecorderFollower::setTiming);
    }
}

void RelayHealth::start() {
    for (auto& station : stations_)
        station->start();
}

void RelayHealth::stop() {
    for (auto& station : stations_)
        station->stop();
}
