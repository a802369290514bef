/*
 * Signals from the connection manager drive the placing of lines: a connect puts the line on a
 * reactor, a disconnect takes it off and gives the place back. The vectors reactors_ and
 * assignedLines_ run in parallel and shrink only at destruction, so an index stays valid while the
 * manager lives. One mutex guards both vectors and the map from line to reactor, since the slots
 * run on whichever thread emits.
 */
#include "io/linemanager.h"

#include "log.h"

#include <algorithm>
#include <stdexcept>

LineManager::LineManager(ConnectionManager::Ptr connectionManager, ReactorTiming reactorTiming)
    : connectionManager_(std::move(connectionManager)), reactorTiming_(reactorTiming) {
    ConnectionManager* manager = connectionManager_.get();
    // A direct connection runs the slot inside the emit, so lineConnected has returned before the
    // emitter goes on.
    connect(manager, &ConnectionManager::deviceAttached, this, &LineManager::lineAttached, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceBeforeConnected, this, &LineManager::lineConnected, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceDisconnected, this, &LineManager::lineDisconnected, Qt::DirectConnection);
    connect(manager, &ConnectionManager::deviceRemoved, this, &LineManager::lineRemoved, Qt::DirectConnection);
}

LineManager::~LineManager() {
    std::lock_guard lock(lock_);
    // Stopped explicitly because a caller of getReactor may still hold a reactor, which clearing
    // the containers would then not destroy.
    for (auto& reactor : reactors_)
        reactor->stop();
    lineToReactor_.clear();
    reactors_.clear();
    assignedLines_.clear();
}

// Attaching and removal leave the placing alone: a line holds a place from connect to disconnect.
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
    // A line reported again (a new line object for the same address) replaces its entry on the
    // reactor that serves it and takes no second place.
    if (auto served = lineToReactor_.find(id); served != lineToReactor_.end()) {
        served.value()->addLine(line);
        return;
    }
    const size_t index = chooseReactor();
    reactors_[index]->addLine(line);
    ++assignedLines_[index];
    lineToReactor_.insert(id, reactors_[index]);
}

// Called with lock_ held.
size_t LineManager::chooseReactor() {
    // First fit: counts of {8, 5} give index 1, {7, 5} give 0, and {8, 8} start a third reactor at
    // index 2.
    for (size_t i = 0; i < reactors_.size(); ++i)
        if (assignedLines_[i] < kLinesPerReactor)
            return i;
    auto reactor = std::make_shared<Reactor>(reactorTiming_);
    ConnectionManager* manager = connectionManager_.get();
    // Every reactor is told of every lost line, including those served by another. The connections
    // are made before start() so that no early signal is missed.
    connect(manager, &ConnectionManager::lineConnectionLost, reactor.get(), &Reactor::connectionLost, Qt::DirectConnection);
    connect(manager, &ConnectionManager::lineConnectionRestored, reactor.get(), &Reactor::connectionRestored,
            Qt::DirectConnection);
    connect(reactor.get(), &Reactor::lineSilent, this, &LineManager::lineSilent, Qt::DirectConnection);
    connect(reactor.get(), &Reactor::lineAnswering, this, &LineManager::lineAnswering, Qt::DirectConnection);
    reactor->start();
    // Both vectors grow together, and only once start() has returned: if it throws, neither has
    // changed.
    reactors_.push_back(reactor);
    assignedLines_.push_back(0);
    return reactors_.size() - 1;
}

// Called with lock_ held.
size_t LineManager::indexOf(const Reactor::Ptr& reactor) const {
    // The result is a valid index only for a reactor in the list, which holds for every value in
    // lineToReactor_.
    return static_cast<size_t>(std::find(reactors_.begin(), reactors_.end(), reactor) - reactors_.begin());
}

void LineManager::lineDisconnected(const QString& id) {
    LOG(DEBUG) << "LineManager: lineRemoved: " << id;
    std::lock_guard lock(lock_);
    auto it = lineToReactor_.find(id);
    if (it == lineToReactor_.end())
        return;
    it.value()->removeLine(id);
    // The count is found through the map entry, so the erase, which invalidates the iterator,
    // comes last. A reactor left without lines keeps running and is filled again by chooseReactor.
    --assignedLines_[indexOf(it.value())];
    lineToReactor_.erase(it);
}

Reactor::Ptr LineManager::getReactor(const QString& id) const {
    std::lock_guard lock(lock_);
    auto it = lineToReactor_.find(id);
    if (it == lineToReactor_.end())
        throw std::runtime_error("Unable to find reactor for id: " + id.toStdString());
    return it.value();
}

std::optional<LinkHealth> LineManager::linkHealth(const QString& id) const {
    Reactor::Ptr reactor;
    {
        std::lock_guard lock(lock_);
        // An unknown id gives a null pointer here, where getReactor throws. The copy keeps the
        // reactor alive once the lock is released, so the reactor is queried without holding up
        // other callers.
        reactor = lineToReactor_.value(id);
    }
    return reactor ? reactor->linkHealth(id) : std::nullopt;
}

std::vector<Reactor::Ptr> LineManager::reactors() const {
    std::lock_guard lock(lock_);
    return reactors_;
}

std::vector<int> LineManager::assignedLineCounts() const {
    std::lock_guard lock(lock_);
    return assignedLines_;
}
