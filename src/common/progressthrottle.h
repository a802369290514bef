#pragma once

#include <chrono>
#include <functional>

// Decides when a running total is worth telling another thread. Each report wakes the thread
// that receives it, and a fast download delivers packets by the hundred thousand, while a page or
// a progress line needs a few dozen updates a second: the first report goes out at once, then at
// most one per interval. The owner reports the last total itself when its transfer ends, so that
// a finished transfer shows its exact total.
//
// Time, not bytes, sets the pace: one report per 256 KiB would still be two thousand a second
// on a loopback line.
class ProgressThrottle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kInterval{40};

    // `clock` is for tests; the steady clock by default.
    explicit ProgressThrottle(Clock clock = {}) : clock_(std::move(clock)) {}

    // True when a report made now is due: the first time, then once the interval has passed
    // since the last time it answered true.
    bool due() {
        const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
        if (started_ && now - last_ < kInterval)
            return false;
        started_ = true;
        last_ = now;
        return true;
    }

private:
    Clock clock_;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
};
