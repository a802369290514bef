#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread that runs one poll at start and then once per period until stopped. Stopping wakes it
// from its wait, so it ends after at most the poll in progress.
class PeriodicPoller {
public:
    PeriodicPoller(std::chrono::milliseconds period, std::function<void()> poll);
    ~PeriodicPoller();
    PeriodicPoller(const PeriodicPoller&) = delete;
    PeriodicPoller& operator=(const PeriodicPoller&) = delete;

    void start();
    void stop();
    bool isRunning() const;

private:
    void run();

    const std::chrono::milliseconds period_;
    const std::function<void()> poll_;
    mutable std::mutex lock_;
    std::condition_variable wakeUp_;
    bool running_ = false;
    std::thread thread_;
};
