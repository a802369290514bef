/*
 * Connects to one recorder and lets a command wait, on a Qt event loop, for tasks that run in
 * reactors. The constructor builds the managers and hooks their signals; open() makes the
 * connection, after which issue() and runTasks() queue work. Handlers set flags or count ended
 * tasks and quit the loop, and the wait in progress then tests its condition again. failure_ and
 * interrupted_ are never cleared, so they hold for later waits too.
 */
#include "session.h"

#include "device/devicemanager.h"
#include "device/programfeatures.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <cmath>
#include <limits>

Session::Session(const QString& address, Options options) : address_(address), options_(options) {
    connectionManager_ = std::make_shared<ConnectionManager>();
    connectionManager_->start();
    lineManager_ = std::make_shared<LineManager>(connectionManager_);
    // Hooked before the device manager: the reactor's reports are followed from the line's first
    // task on. Runs on the thread that reported the line.
    QObject::connect(
        connectionManager_.get(), &ConnectionManager::deviceConnected, this,
        [this](const QString& id) {
            if (id != address_)
                return;
            const Reactor::Ptr reactor = lineManager_->getReactor(id);
            // Queued, so that the handlers run in this object's thread, from its event loop, and
            // can change the counters without a lock. The outer connection is direct, so these two
            // are in place before its signal returns.
            QObject::connect(reactor.get(), &Reactor::taskFailed, this, &Session::onTaskFailed, Qt::QueuedConnection);
            QObject::connect(reactor.get(), &Reactor::taskFinished, this, &Session::onTaskFinished, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    registry_ = createProgramFeatureRegistry();
    initializer_ = std::make_shared<StandardDeviceInitializer>(registry_);
    deviceManager_ = std::make_shared<DeviceManager>(initializer_, lineManager_, connectionManager_);

    QObject::connect(connectionManager_.get(), &ConnectionManager::deviceConnectionFailed, this,
                     [this](const QString& id, const QString& reason) {
                         if (id == address_)
                             fail(tr("%1: unable to connect: %2").arg(address_, reason));
                     });
    QObject::connect(connectionManager_.get(), &ConnectionManager::lineConnectionLost, this, [this](const QString& id) {
        if (id != address_)
            return;
        // The order matters: an announced loss ends the wait even where losses are otherwise
        // ridden out, and only a loss that is neither becomes a failure.
        if (lineLossExpected_) {
            LOG(INFO) << "Connection closed by the recorder, as expected: " << id;
            lineLost_ = true;
            wake();
        } else if (options_.surviveLineLoss)
            LOG(WARNING) << "Connection lost, waiting for it to come back: " << id;
        else if (const auto link = lineManager_->linkHealth(id); link && !link->answering)
            // Dropped by us, to reconnect: the recorder had stopped answering.
            fail(QStringLiteral("%1: no answer from the recorder (%2 requests in a row)").arg(address_).arg(Reactor::kUnansweredBeforeSilent));
        else
            fail(QStringLiteral("%1: connection lost").arg(address_));
    });
    // The initializer would go on trying; a command ends with the reason instead.
    QObject::connect(deviceManager_.get(), &DeviceManager::deviceIdentificationFailed, this, [this](const QString& id, const QString& reason) {
        if (id == address_ && !identified_)
            fail(QStringLiteral("%1: identification failed: %2").arg(address_, reason));
    });
    QObject::connect(deviceManager_.get(), &DeviceManager::deviceInitialized, this, [this](const QString& id) {
        if (id == address_) {
            identified_ = true;
            wake();
        }
    });

    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, this, [this] {
        const double seconds = double(options_.timeout->count()) / 1000.0;
        fail(QStringLiteral("%1: not finished within %2 s").arg(address_).arg(seconds));
    });
    // The time runs from construction, so connecting and identifying count towards it. QTimer
    // takes an int of milliseconds; a limit beyond 2147483647 ms, about 24.8 days, is cut to that
    // instead of overflowing.
    if (options_.timeout) {
        deadline_.setTimerType(Qt::PreciseTimer);
        deadline_.start(int(std::min<long long>(options_.timeout->count(), std::numeric_limits<int>::max())));
    }
}

Session::~Session() {
    // Released by hand, users before what they use. loop_ and failure_ are declared after the
    // managers, so the members' own order would destroy them first.
    connectionManager_->stop();
    deviceManager_.reset();
    initializer_.reset();
    registry_.reset();
    // Stops the reactors: no task runs past this point.
    lineManager_.reset();
    connectionManager_.reset();
}

std::optional<LinkHealth> Session::linkHealth() const { return lineManager_->linkHealth(address_); }

void Session::watchLine(std::chrono::milliseconds every) {
    // A second call keeps the running watch and its interval. The line needs its reactor by now,
    // so call this after open().
    if (watch_)
        return;
    watch_ = lineManager_->getReactor(address_)->addTask(address_, [every](Task::YieldType& yield) -> TaskCoroutine {
        // Two questions in turn: the retry of one that timed out would wait for its owed answer.
        for (bool status = true;; status = !status) {
            // The try is inside the loop, so a lost line does not end the watch. The exception
            // skips the rest of the pause, and the other question is asked next.
            try {
                // The answer does not matter, only whether there is one (the reactor counts that).
                bool timeout = false, nak = false;
                MmxpPacket request = status ? MmxpPacketFactory().statusRequest() : MmxpPacketFactory().idRequest();
                co_await Task::performIo(yield, &timeout, &nak, &request, nullptr);
                co_await Task::wait(yield, every);
            } catch (const Task::transport_error&) {
                // Lost and restored: go on asking.
            }
        }
    });
}

void Session::stopWatchingLine() {
    // Cleared before the removal, so that a second call does nothing and watchLine() can start
    // afresh even when removeTask() throws.
    const auto watch = std::exchange(watch_, std::nullopt);
    if (!watch)
        return;
    try {
        lineManager_->getReactor(address_)->removeTask(address_, *watch);
    } catch (const std::exception&) {
        // The line has gone, and its tasks with it.
    }
}

// issuedTasks_ starts at 1 for the initializer's task, so the wait needs both the identification
// and one reported end.
Device::Ptr Session::open() {
    LOG(INFO) << "Connecting to " << address_;
    connectionManager_->connectLine(address_);
    // The initializer's task announces the device and then ends; commands start after its end.
    if (!waitUntil([this] { return identified_ && allTasksEnded(); }))
        throw CommandFailure(QStringLiteral("%1: interrupted while connecting").arg(address_));
    const Device::Ptr device = deviceManager_->device(address_);
    if (!device || !device->identified())
        throw CommandFailure(QStringLiteral("%1: identification failed: the recorder did not tell who it is").arg(address_));
    LOG(INFO) << "Identified " << device->displayName().toStdString() << ", type " << device->type();
    return device;
}

bool Session::waitUntil(const std::function<bool()>& condition) {
    // The condition is tested before the loop is entered, so one that already holds needs no
    // event. A failure outranks the rest and throws even if Ctrl-C came as well; after Ctrl-C the
    // result is false even if the condition holds.
    while (!failure_ && !interrupted_ && !condition())
        loop_.exec();
    if (failure_)
        throw CommandFailure(*failure_);
    return !interrupted_;
}

void Session::waitUntilEvenIfInterrupted(const std::function<bool()>& condition) {
    // interrupt() still quits the loop, but this test sends it straight back in.
    while (!failure_ && !condition())
        loop_.exec();
    if (failure_)
        throw CommandFailure(*failure_);
}

void Session::stopReactors() {
    for (const Reactor::Ptr& reactor : lineManager_->reactors())
        reactor->stop();
}

void Session::issue(int count, const std::function<void()>& issue) {
    // Counted before the tasks are queued, so that allTasksEnded() cannot hold in between. With 1
    // issued and 1 ended, a count of 2 makes the test 1 >= 3, false until two more have ended.
    issuedTasks_ += count;
    issue();
}

bool Session::runTasks(int count, const std::function<void()>& issue) {
    this->issue(count, issue);
    // Waits for earlier tasks from issue() too, not just for these.
    return waitUntil([this] { return allTasksEnded(); });
}

void Session::wake() { loop_.quit(); }

void Session::fail(const QString& message) {
    // The first failure is kept, since later ones may only follow from it.
    if (!failure_)
        failure_ = message;
    loop_.quit();
}

void Session::interrupt() {
    LOG(INFO) << "Interrupted";
    // Set before the signal, so that a slot asking interrupted() sees true.
    interrupted_ = true;
    loop_.quit();
    Q_EMIT interruptRequested();
}

// The reactor gives the reason in the words an operator reads.
void Session::onTaskFailed(const QString& lineId, TaskTypeId, const QString& message) {
    if (lineId == address_)
        fail(QStringLiteral("%1: %2").arg(address_, message));
}

void Session::onTaskFinished(const QString& lineId, TaskTypeId) {
    if (lineId != address_)
        return;
    ++finishedTasks_;
    wake();
}
