#pragma once

#include "io/task.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class Device;

// One service of a recorder (status, settings, data stream, file system, timetable, calibration).
// Work is queued as tasks on the device's reactor; results come back as the feature's Qt signals.
class Feature : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<Feature>;
    // What addTask returns when there is no device left to run the task on.
    static constexpr TaskTypeId kNoTask = -1;

    // The feature's kind, by which pages look it up ("status", "settings", ...).
    virtual std::string name() = 0;
    // The concrete implementation ("morvel8_status", "morvel8-mftp", ...).
    virtual std::string implementationName() = 0;

    void setDevice(const std::weak_ptr<Device>& device) { device_ = device; }
    // Takes a task this feature queued off its line: it sends nothing more. An exchange under way
    // ends first; a task that has ended already is not affected.
    void cancelTask(TaskTypeId id);
    std::shared_ptr<Device> device() const { return device_.lock(); }

protected:
    // Queues `body` on the device's reactor. The task holds the device, and with it this feature,
    // for as long as it runs. Without a device nothing is queued and kNoTask comes back.
    TaskTypeId addTask(Task::Body body);
    // The reason a failed operation gives its page (TaskFailure's words).
    using FailureReport = std::function<void(const QString& reason)>;
    // The same, for an operation whose page must hear when it fails: when the body ends with an
    // exception, `failed` is called with the reason on the reactor thread (where it emits the
    // operation's failure signal), and the exception goes on to the reactor, which logs it.
    TaskTypeId addTask(Task::Body body, FailureReport failed);

private:
    std::weak_ptr<Device> device_;
};
