/*
 * Paces retries and thins out their log records using plain state without locking, so callers must
 * serialize access.
 */
#include "io/tcp/reconnectpacing.h"

#include <algorithm>

std::chrono::milliseconds ReconnectBackoff::nextDelay() {
    const auto delay = next_;
    // With the default timing the delays are 100, 200, 400, 800, 1600, 3200 and then 5000 ms, as
    // 6400 is capped.
    next_ = std::min(next_ * 2, timing_.longestDelay);
    return delay;
}

// With a 60 s interval, failures at 0, 10, 30 and 60 s return 1, nothing, nothing and 3.
std::optional<uint64_t> FailureLogThrottle::failure(Clock::time_point now) {
    ++unlogged_;
    if (lastLogged_ && now - *lastLogged_ < interval_)
        return std::nullopt;
    lastLogged_ = now;
    const uint64_t count = unlogged_;
    unlogged_ = 0;
    return count;
}

void FailureLogThrottle::reset() {
    lastLogged_.reset();
    unlogged_ = 0;
}
