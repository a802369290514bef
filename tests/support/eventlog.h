#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Thread-safe list of what happened, for tests that watch another thread.
class EventLog {
public:
    // Notifies under the lock: a waiter that owns the log may destroy it as soon as it wakes.
    void add(std::string event) {
        std::lock_guard lock(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(lock_);
        return events_;
    }
    bool contains(const std::string& event) const {
        std::lock_guard lock(lock_);
        for (const auto& e : events_)
            if (e == event)
                return true;
        return false;
    }
    // Waits until `n` events have been added.
    bool waitForCount(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
    }
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (e == event)
                    return true;
            return false;
        });
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Polls `condition` until it holds or the time-out ends.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
