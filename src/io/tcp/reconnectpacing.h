#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

// How a lost TCP line is retried: without an attempt limit, but paced, and logged sparingly.
struct ReconnectTiming {
    std::chrono::milliseconds firstDelay{100};
    std::chrono::milliseconds longestDelay{5000};
    // A run of failures is logged once at its start and then at most once per interval.
    std::chrono::milliseconds logInterval{60000};
};

// Delay before the next reconnect attempt: doubles from the first delay up to the longest one,
// and starts over after a successful connection.
class ReconnectBackoff {
public:
    explicit ReconnectBackoff(ReconnectTiming timing = ReconnectTiming()) : timing_(timing), next_(timing.firstDelay) {}

    // The delay for the coming attempt; the one after it is longer.
    std::chrono::milliseconds nextDelay();
    void reset() { next_ = timing_.firstDelay; }

private:
    ReconnectTiming timing_;
    std::chrono::milliseconds next_;
};

// Decides which failures of a run reach the log: the first, then one per interval, which also
// tells how many failures it stands for.
class FailureLogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit FailureLogThrottle(std::chrono::milliseconds interval) : interval_(interval) {}

    // Records one failure at `now`; returns the number of failures since the last logged one
    // (this one included) when this failure is to be logged, nothing otherwise.
    std::optional<uint64_t> failure(Clock::time_point now);
    // The run of failures has ended.
    void reset();

private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> lastLogged_;
    uint64_t unlogged_ = 0;
};
