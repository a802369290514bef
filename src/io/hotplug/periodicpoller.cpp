/*
 * Runs the poll on a thread of its own that sleeps on a condition variable between polls.
 */
#include "io/hotplug/periodicpoller.h"

PeriodicPoller::PeriodicPoller(std::chrono::milliseconds period, std::function<void()> poll)
    : period_(period), poll_(std::move(poll)) {}

PeriodicPoller::~PeriodicPoller() { stop(); }

void PeriodicPoller::start() {
    std::lock_guard lock(lock_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void PeriodicPoller::stop() {
    {
        std::lock_guard lock(lock_);
        running_ = false;
    }
    wakeUp_.notify_all();
    // A stop() called from within the poll skips the join, since a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

bool PeriodicPoller::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

void PeriodicPoller::run() {
    std::unique_lock lock(lock_);
    while (running_) {
        // Unlocked so that the poll itself may call stop() or isRunning().
        lock.unlock();
        poll_();
        lock.lock();
        wakeUp_.wait_for(lock, period_, [this] { return !running_; });
    }
}
