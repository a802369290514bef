#pragma once

#include "device/device.h"
#include "io/task.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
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

    // Connects and identifies the recorder; throws CommandFailure.
    Device::Ptr open();

    // Runs the event loop until done() is called. Throws CommandFailure when a task of this line
    // fails, the line is lost, or the time is up; returns false when Ctrl-C ended the wait.
    bool wait();
    void done();
    // Waits for the end of one task of this line.
    bool waitForTask(TaskTypeId id);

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
    std::shared_ptr<FeatureFactoryRegistry> registry_;
    std::shared_ptr<StandardDeviceInitializer> initializer_;
    std::shared_ptr<DeviceManager> deviceManager_;

    QEventLoop loop_;
    QTimer deadline_;
    bool done_ = false;
    bool interrupted_ = false;
    bool identified_ = false;
    std::optional<QString> failure_;
    std::optional<TaskTypeId> awaitedTask_;
};
