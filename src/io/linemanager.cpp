/*
 * Follows the connection manager's signals to give each connected line a reactor and to take it
 * off again on disconnection. The list of reactors and the map from line id to reactor change
 * together under one lock, because signals and lookups may come from different threads. A reactor
 * stays in the list after its last line leaves, ready for later ones.
 */
#include "io/linemanager.h"

#include "log.h"

#include <stdexcept>

LineManager::LineManager(ConnectionManager::Ptr connectionManager, ReactorTiming reactorTiming)
    : connectionManager_(std::move(connectionManager)), reactorTiming_(reactorTiming) {
    ConnectionManager* manager = connectionManager_.get();
    // Direct connections run the slots on the emitting thread, so a line is already on its reactor
    // when the signal returns.
    connect(manager, &ConnectionManager::deviceAttached, this, &LineManager::lineAttached, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceBeforeConnected, this, &LineManager::lineConnected, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceDisconnected, this, &LineManager::lineDisconnected, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceRemoved, this, &LineManager::lineRemoved, Qt::DirectConnection);
}

LineManager::~LineManager() {
    // Holding the lock keeps a line from being placed while the reactors stop.
    std::lock_guard lock(lock_);
    for (auto& reactor : reactors_)
        reactor->stop();
    lineToReactor_.clear();
    reactors_.clear();
}

void LineManager::lineAttached(const QString&) {}

void LineManager::lineRemoved(const QString&) {}

void LineManager::lineConnected(const QString& id) {
    LOG(DEBUG) << "LineManager: lineConnected: " << id;
    IoLine::Ptr line = connectionManager_->getLine(id);
    if (!line) {
        LOG(WARNING) << "LineManager: no connected line for: " << id;
        return;
    }
    std::lock_guard lock(lock_);
    Reactor::Ptr reactor = chooseReactor();
    reactor->addLine(line);
    lineToReactor_.insert(id, reactor);
}

// Called with lock_ held.
Reactor::Ptr LineManager::chooseReactor() {
    // The earliest reactor with room wins. The ninth line creates a second reactor; if a line then
    // leaves the first, the next one goes there.
    for (auto& reactor : reactors_)
        if (reactor->lineCount() < kLinesPerReactor)
            return reactor;
    auto reactor = std::make_shared<Reactor>(reactorTiming_);
    ConnectionManager* manager = connectionManager_.get();
    // Connected before the start, and to every reactor: a loss or restoration reaches them all,
    // not just the one serving the line.
    connect(manager, &ConnectionManager::lineConnectionLost, reactor.get(), &Reactor::connectionLost, Qt::DirectConnection);
    connect(manager, &ConnectionManager::lineConnectionRestored, reactor.get(), &Reactor::connectionRestored,
            Qt::DirectConnection);
    reactor->start();
    reactors_.push_back(reactor);
    return reactor;
}

void LineManager::lineDisconnected(const QString& id) {
    LOG(DEBUG) << "LineManager: lineRemoved: " << id;
    std::lock_guard lock(lock_);
    auto it = lineToReactor_.find(id);
    // A line that was never placed, or has already been taken off, is ignored.
    if (it == lineToReactor_.end())
        return;
    it.value()->removeLine(id);
    lineToReactor_.erase(it);
}

Reactor::Ptr LineManager::getReactor(const QString& id) const {
    std::lock_guard lock(lock_);
    auto it = lineToReactor_.find(id);
    if (it == lineToReactor_.end())
        throw std::runtime_error("Unable to find reactor for id: " + id.toStdString());
    return it.value();
}

std::vector<Reactor::Ptr> LineManager::reactors() const {
    std::lock_guard lock(lock_);
    return reactors_;
}
