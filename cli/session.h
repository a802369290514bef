#pragma once

#include "device/device.h"
#include "io/linkhealth.h"
#include "io/task.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class ConnectionManager;
class LineManager;
class FeatureFactoryRegistry;
class StandardDeviceInitializer;
class DeviceManager;

// The recorder could not do what was asked: the program ends with exit status 1 and this message.
class CommandFailure : public std::runtime_error {
public:
    explicit CommandFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One recorder, connected and identified by the program's own managers (connection manager, line
// manager, feature registry, initializer, device manager), with the Qt event loop run while a
// command waits for the recorder. Failures of the command's tasks, a lost line, the time limit and
// Ctrl-C end a wait.
class Session : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<std::chrono::milliseconds> timeout;
        // Downloads and streams ride out a lost TCP line, which the core reconnects; other
        // commands fail at once.
        bool surviveLineLoss = false;
    };

    Session(const QString& address, Options options);
    ~Session() override;

    QString address() const { return address_; }
    // How the line has fared so far; nothing before it is connected.
    std::optional<LinkHealth> linkHealth() const;
    // A stream alone says nothing when the recorder hangs (a quiet stream is waited for without
    // limit): this asks for its status every `every`, so that a recorder that stops answering is
    // found lost as the window finds it. Not counted among the session's tasks; ends with
    // stopWatchingLine() or the reactors.
    void watchLine(std::chrono::milliseconds every);
    void stopWatchingLine();

    // Connects and identifies the recorder; throws CommandFailure.
    Device::Ptr open();

    // Runs the event loop until `condition` holds; it is checked again after every event that
    // wakes the session. Throws CommandFailure when a task of this line fails, the line is lost,
    // or the time is up; returns false when Ctrl-C ended the wait.
    bool waitUntil(const std::function<bool()>& condition);
    // The same, but Ctrl-C does not end it: for the last steps of a clean stop.
    void waitUntilEvenIfInterrupted(const std::function<bool()>& condition);
    // Calls `issue`, which queues `count` tasks on this line (every operation of the features is
    // one task, whose signals come before its end).
    void issue(int count, const std::function<void()>& issue);
    // The command's request makes the recorder drop its line (a reboot): a loss from now on ends a
    // wait, and lineLost() tells, instead of failing it.
    void expectLineLoss() { lineLossExpected_ = true; }
    bool lineLost() const { return lineLost_; }
    // True when every task issued on this line, the initializer's included, has ended.
    bool allTasksEnded() const { return finishedTasks_ >= issuedTasks_; }
    // Issues and waits until every task has ended.
    bool runTasks(int count, const std::function<void()>& issue);
    // Tasks that will never report their end (cancelled ones) are no longer waited for.
    void forgetTasks(int count) { issuedTasks_ -= count; }
    // Lets a waiting condition be checked again.
    void wake();
    // Stops the reactors: no task runs and no sink is called after this, so that the command may
    // complete its files on this thread.
    void stopReactors();

    // Ends any wait with the failure.
    void fail(const QString& message);
    // Ctrl-C: ends the current wait (which returns false) and every later one at once.
    void interrupt();
    bool interrupted() const { return interrupted_; }

Q_SIGNALS:
    void interruptRequested();

private:
    void onTaskFailed(const QString& lineId, TaskTypeId id, const QString& message);
    void onTaskFinished(const QString& lineId, TaskTypeId id);

    const QString address_;
    const Options options_;
    std::shared_ptr<ConnectionManager> connectionManager_;
    std::shared_ptr<LineManager> lineManager_;
    std::optional<TaskTypeId> watch_;
    std::shared_ptr<FeatureFactoryRegistry> registry_;
    std::shared_ptr<StandardDeviceInitializer> initializer_;
    std::shared_ptr<DeviceManager> deviceManager_;

    QEventLoop loop_;
    QTimer deadline_;
    bool interrupted_ = false;
    bool identified_ = false;
    bool lineLossExpected_ = false;
    bool lineLost_ = false;
    std::optional<QString> failure_;
    // Tasks of this line that have ended, the initializer's included.
    int finishedTasks_ = 0;
    int issuedTasks_ = 1;
};
