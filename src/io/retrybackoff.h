#pragma once

#include "io/task.h"

#include <algorithm>
#include <chrono>
#include <exception>

// The pause before asking a recorder again after it refused or answered something unreadable:
// asking again at once would get the same answer and flood the line and the log. The pause doubles
// from `first` up to `longest` and starts over after a success.
class RetryBackoff {
public:
    using Milliseconds = std::chrono::milliseconds;
    // Long enough that a refusing recorder costs little, short enough that it is asked again soon
    // after it changes its mind.
    static constexpr Milliseconds kLongestPause{30000};

    explicit RetryBackoff(Milliseconds first, Milliseconds longest = kLongestPause) : first_(first), longest_(longest), next_(first) {}

    // The pause to take now; the one after it is twice as long.
    Milliseconds next() {
        const Milliseconds pause = next_;
        next_ = std::min(next_ * 2, longest_);
        return pause;
    }
    void reset() { next_ = first_; }

private:
    Milliseconds first_;
    Milliseconds longest_;
    Milliseconds next_;
};

// The wait of a periodic poll: its period, and longer and longer pauses while the recorder refuses
// or answers something unreadable. A line failure keeps the period: the line's own time-out has
// already been waited for, and the answer may come next time.
class PeriodicPause {
public:
    using Milliseconds = std::chrono::milliseconds;

    explicit PeriodicPause(Milliseconds period) : period_(period), backoff_(period * 2), next_(period) {}

    Milliseconds next() const { return next_; }
    void succeeded() {
        backoff_.reset();
        next_ = period_;
    }
    void failed(const std::exception& error) {
        next_ = dynamic_cast<const Task::transport_error*>(&error) ? period_ : std::max(period_, backoff_.next());
    }

private:
    Milliseconds period_;
    RetryBackoff backoff_;
    Milliseconds next_;
};
