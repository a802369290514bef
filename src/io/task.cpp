/*
 * Turns the flags set in a suspended awaiter into exceptions inside the body, and runs that body
 * from one suspension to the next, passing on what escapes it.
 */
#include "io/task.h"

#include "log.h"

namespace {
[[noreturn]] void throwReconnected() {
    LOG(TRACE) << "Throwing reconnection exception";
    throw Task::task_line_reconnected();
}
} // namespace

void Task::PerformIoAwaiter::await_resume() const {
    if (reconnected)
        throwReconnected();
}

MmxpPacket Task::RequestAwaiter::await_resume() {
    if (reconnected)
        throwReconnected();
    // A reconnection wins if both flags are set.
    if (timeout)
        throw task_timeout();
    if (nak)
        throw task_nak();
    return std::move(response);
}

void Task::WaitAwaiter::await_resume() const {
    if (reconnected)
        throw task_line_reconnected();
}

void Task::WaitStreamAwaiter::await_resume() const {
    if (reconnected)
        throw task_line_reconnected();
}

TaskRunner::TaskRunner(Task::Body body) : body_(std::move(body)) {}

void TaskRunner::start() {
    coroutine_ = body_(yield_);
    if (coroutine_.valid())
        coroutine_.handle().resume();
    rethrowIfFailed();
}

void TaskRunner::resume() {
    if (done())
        return;
    // May lie in a nested helper; resuming the outer handle instead would continue the body before
    // that helper has finished.
    auto point = yield_.resumePoint();
    if (point && !point.done())
        point.resume();
    else
        coroutine_.handle().resume();
    rethrowIfFailed();
}

void TaskRunner::rethrowIfFailed() {
    // An empty handle also counts as done, so valid() must hold before the promise is touched.
    if (coroutine_.done() && coroutine_.valid()) {
        if (auto e = std::exchange(coroutine_.handle().promise().exception, nullptr))
            std::rethrow_exception(e);
    }
}
