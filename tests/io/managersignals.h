/*
 * Listens to eight signals of a connection manager and turns them into a text log that a test can
 * search or wait on. The constructor makes the connections, so an object must exist before the
 * signals of interest are emitted. The handlers run on the emitting thread and share one mutex
 * with the readers, which hand back copies.
 */
#pragma once

#include "io/connectionmanager.h"
#include "support/eventlog.h"

#include <QObject>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Records the connection manager's signals, as "signalName address", from whichever thread
// emits them, and the reasons of failed connections.
class ManagerSignals {
public:
    explicit ManagerSignals(ConnectionManager& manager) {
        record(manager, &ConnectionManager::deviceAttached, "deviceAttached");
        record(manager, &ConnectionManager::deviceConnected, "deviceConnected");
        record(manager, &ConnectionManager::deviceBeforeConnected, "deviceBeforeConnected");
        record(manager, &ConnectionManager::deviceDisconnected, "deviceDisconnected");
        record(manager, &ConnectionManager::deviceRemoved, "deviceRemoved");
        record(manager, &ConnectionManager::lineConnectionLost, "lineConnectionLost");
        record(manager, &ConnectionManager::lineConnectionRestored, "lineConnectionRestored");
        QObject::connect(
            &manager, &ConnectionManager::deviceConnectionFailed, &context_,
            [this](const QString& address, const QString& reason) {
                // One lock covers both containers, so whoever sees the failure event also finds
                // its reason.
                std::lock_guard lock(mutex_);
                reasons_[address.toStdString()] = reason.toStdString();
                events_.push_back("deviceConnectionFailed " + address.toStdString());
            },
            Qt::DirectConnection);
    }

    // The reason of the last failure to connect the address.
    std::string reasonOf(const QString& address) const {
        std::lock_guard lock(mutex_);
        auto it = reasons_.find(address.toStdString());
        // An address that has not failed gives an empty string.
        return it == reasons_.end() ? std::string() : it->second;
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool contains(const std::string& event) const {
        // events() takes the non-recursive mutex itself, so it must not be held here; the search
        // runs on the copy.
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    bool waitFor(const std::string& event) const {
        return waitUntil([&] { return contains(event); });
    }
    void clear() {
        std::lock_guard lock(mutex_);
        // The reasons stay: reasonOf still answers for failures from before the call.
        events_.clear();
    }

private:
    template <class Signal>
    void record(ConnectionManager& manager, Signal signal, const std::string& name) {
        // The direct connection runs the lambda on the emitting thread; a queued one would need an
        // event loop on the thread of context_.
        QObject::connect(
            &manager, signal, &context_,
            [this, name](const QString& address) {
                std::lock_guard lock(mutex_);
                events_.push_back(name + " " + address.toStdString());
            },
            Qt::DirectConnection);
    }

    QObject context_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::map<std::string, std::string> reasons_;
};
