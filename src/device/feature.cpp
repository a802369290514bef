#include "device/feature.h"

#include "device/device.h"
#include "device/recorderinrecord.h"
#include "io/taskfailure.h"
#include "log.h"

TaskTypeId Feature::addTask(Task::Body body) {
    const std::shared_ptr<Device> owner = device();
    // A page may still hold the feature of a recorder that has just been disconnected.
    if (!owner) {
        LOG(DEBUG) << "Feature " << implementationName() << ": device gone, operation dropped";
        return kNoTask;
    }
    return owner->reactor()->addTask(owner->address(),
                                     [owner, body = std::move(body)](Task::YieldType& yield) { return body(yield); });
}

void Feature::cancelTask(TaskTypeId id) {
    if (id == kNoTask)
        return;
    if (const std::shared_ptr<Device> owner = device())
        owner->reactor()->removeTask(owner->address(), id);
}

TaskTypeId Feature::addTask(Task::Body body, FailureReport failed) {
    // Nothing would ever answer the page otherwise.
    if (!device()) {
        failed(QStringLiteral("the recorder is disconnected"));
        return kNoTask;
    }
    return addTask([body = std::move(body), failed = std::move(failed)](Task::YieldType& yield) -> TaskCoroutine {
        try {
            co_await body(yield);
        } catch (...) {
            failed(TaskFailure::reasonOfCurrent());
            throw;
        }
    });
}

TaskTypeId Feature::addRecordedTask(ActionText action, Task::Body body, FailureReport failed) {
    const std::shared_ptr<Device> owner = device();
    if (!owner)
        return failed ? addTask(std::move(body), std::move(failed)) : addTask(std::move(body));
    const std::string recorder = recorderInRecord(*owner);
    return addTask([recorder, action = std::move(action), body = std::move(body), failed = std::move(failed)](
                       Task::YieldType& yield) -> TaskCoroutine {
        try {
            co_await body(yield);
        } catch (...) {
            const QString reason = TaskFailure::reasonOfCurrent();
            recordOperatorAction(recorder, action(), "failed: " + reason.toStdString());
            if (failed)
                failed(reason);
            throw;
        }
        recordOperatorAction(recorder, action(), "done");
    });
}

void Feature::recordAction(const std::string& action, const std::string& outcome) const {
    if (const std::shared_ptr<Device> owner = device())
        recordOperatorAction(recorderInRecord(*owner), action, outcome);
}

TaskTypeId Feature::addRecordedTask(const std::string& action, Task::Body body, FailureReport failed) {
    return addRecordedTask([action] { return action; }, std::move(body), std::move(failed));
}
