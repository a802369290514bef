/*
 * Queues a feature's work on its device's reactor. The reporting addTask wraps the body in a
 * coroutine and passes it to the plain one, which adds the hold on the device.
 */
#include "device/feature.h"

#include "device/device.h"
#include "io/taskfailure.h"
#include "log.h"

TaskTypeId Feature::addTask(Task::Body body) {
    const std::shared_ptr<Device> owner = device();
    // A page may still hold the feature of a recorder that has just been disconnected.
    if (!owner) {
        LOG(DEBUG) << "Feature " << implementationName() << ": device gone, operation dropped";
        return kNoTask;
    }
    // Capturing owner keeps the Device alive as long as this closure exists.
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
        // Runs on the caller's thread, before this returns.
        failed(QStringLiteral("the recorder is disconnected"));
        return kNoTask;
    }
    // This lambda is itself a coroutine whose captures stay in the closure, not in the coroutine
    // frame, so the closure must outlive the run.
    return addTask([body = std::move(body), failed = std::move(failed)](Task::YieldType& yield) -> TaskCoroutine {
        try {
            co_await body(yield);
        } catch (...) {
            failed(TaskFailure::reasonOfCurrent());
            throw;
        }
    });
}
