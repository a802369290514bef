#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <stdexcept>
#include <variant>

// Handle of a task on a reactor; unique across all reactors of the process.
using TaskTypeId = int;

class TaskCoroutine;

// Device I/O as straight-line code.
// Note for bodies: GCC 12 rejects a braced initializer list inside a co_await expression ("array used
// as initializer"); build request packets in a local variable before awaiting them. A body is a coroutine run by a reactor thread; each operation
// below is awaited, suspends the body exactly once with an action that tells the reactor what the
// body waits for, and reports the outcome through the body's own variables or the exceptions here.
class Task {
public:
    // Pointers refer to variables owned by the suspended body.
    struct ActionPerformIO {
        bool* reconnected = nullptr;
        bool* timeout = nullptr;
        bool* nak = nullptr;
        MmxpPacket* request = nullptr;
        MmxpPacket* response = nullptr;
    };
    struct ActionYield {};
    struct WaitDuration {
        bool* reconnected = nullptr;
        std::chrono::milliseconds duration{0};
    };
    struct WaitStream {
        bool* reconnected = nullptr;
        bool* timedOut = nullptr;
        bool* finished = nullptr;
        int streamId = 0;
        byte_array* buffer = nullptr;
    };
    using ActionWait = std::variant<WaitDuration, WaitStream>;
    using Action = std::variant<ActionPerformIO, ActionYield, ActionWait>;

    // The body's side of the coroutine: where a suspending operation leaves its action and the
    // point at which the body continues (which may lie in a nested coroutine the body awaits).
    class YieldType {
    public:
        void suspend(Action action, std::coroutine_handle<> resumePoint) {
            action_ = std::move(action);
            resumePoint_ = resumePoint;
        }
        std::optional<Action> takeAction() { return std::exchange(action_, std::nullopt); }
        std::coroutine_handle<> resumePoint() const { return resumePoint_; }

    private:
        std::optional<Action> action_;
        std::coroutine_handle<> resumePoint_;
    };

    using Coroutine = TaskCoroutine;
    using Body = std::function<TaskCoroutine(YieldType&)>;

    // The line failed to carry the exchange (no answer in time, connection lost and restored): the
    // same request may be sent again at once.
    struct transport_error : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    struct task_timeout : transport_error {
        task_timeout() : transport_error("Timeout") {}
    };
    struct task_line_reconnected : transport_error {
        task_line_reconnected() : transport_error("Reconnected") {}
    };
    // The recorder understood the request and refused it: asking again at once gets the same answer.
    struct task_nak : std::runtime_error {
        task_nak() : std::runtime_error("NAK packet received") {}
    };

    struct PerformIoAwaiter {
        YieldType& yield;
        bool* timeout;
        bool* nak;
        MmxpPacket* request;
        MmxpPacket* response;
        bool reconnected = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            yield.suspend(ActionPerformIO{&reconnected, timeout, nak, request, response}, h);
        }
        void await_resume() const;
    };

    struct RequestAwaiter {
        YieldType& yield;
        MmxpPacket request;
        MmxpPacket response{};
        bool timeout = false;
        bool nak = false;
        bool reconnected = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            yield.suspend(ActionPerformIO{&reconnected, &timeout, &nak, &request, &response}, h);
        }
        MmxpPacket await_resume();
    };

    struct WaitAwaiter {
        YieldType& yield;
        std::chrono::milliseconds duration;
        bool reconnected = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { yield.suspend(ActionWait{WaitDuration{&reconnected, duration}}, h); }
        void await_resume() const;
    };

    struct WaitStreamAwaiter {
        YieldType& yield;
        bool* timedOut;
        bool* finished;
        int streamId;
        byte_array* buffer;
        bool reconnected = false;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) {
            yield.suspend(ActionWait{WaitStream{&reconnected, timedOut, finished, streamId, buffer}}, h);
        }
        void await_resume() const;
    };

    struct YieldAwaiter {
        YieldType& yield;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { yield.suspend(ActionYield{}, h); }
        void await_resume() const noexcept {}
    };

    // The basic exchange: callers set *timeout and *nak to false first and read them afterwards.
    static PerformIoAwaiter performIo(YieldType& yield, bool* timeout, bool* nak, MmxpPacket* request, MmxpPacket* response) {
        return {yield, timeout, nak, request, response};
    }
    // The response, or task_timeout / task_nak / task_line_reconnected.
    static RequestAwaiter request(YieldType& yield, const MmxpPacket& request) { return {yield, request}; }
    static WaitAwaiter wait(YieldType& yield, std::chrono::milliseconds duration) { return {yield, duration}; }
    // Appends the next packet of stream `streamId` to *buffer, or sets *timedOut.
    static WaitStreamAwaiter waitStream(YieldType& yield, bool* timedOut, bool* finished, int streamId, byte_array* buffer) {
        return {yield, timedOut, finished, streamId, buffer};
    }
    // Continues at the reactor's next pass.
    static YieldAwaiter yield(YieldType& yield) { return {yield}; }
};

// Return type of task bodies and of the helpers they await. Starts suspended; awaiting it from
// another coroutine runs it and continues the caller when it returns, rethrowing what escaped it.
class [[nodiscard]] TaskCoroutine {
public:
    struct promise_type {
        std::exception_ptr exception;
        std::coroutine_handle<> continuation;

        TaskCoroutine get_return_object() { return TaskCoroutine(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                auto next = h.promise().continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() const noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    TaskCoroutine() = default;
    explicit TaskCoroutine(Handle h) : handle_(h) {}
    TaskCoroutine(TaskCoroutine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    TaskCoroutine& operator=(TaskCoroutine&& other) noexcept {
        if (this != &other) {
            destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    TaskCoroutine(const TaskCoroutine&) = delete;
    TaskCoroutine& operator=(const TaskCoroutine&) = delete;
    ~TaskCoroutine() { destroy(); }

    bool valid() const { return static_cast<bool>(handle_); }
    bool done() const { return !handle_ || handle_.done(); }
    Handle handle() const { return handle_; }

    // Awaiting from another coroutine.
    bool await_ready() const noexcept { return done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
        handle_.promise().continuation = caller;
        return handle_;
    }
    void await_resume() const {
        if (handle_ && handle_.promise().exception)
            std::rethrow_exception(handle_.promise().exception);
    }

private:
    void destroy() {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }

    Handle handle_;
};

// Runs one body for a reactor: keeps the callable and the yield object alive as long as the
// coroutine, resumes it where it last suspended, and hands over the action it yielded.
class TaskRunner {
public:
    explicit TaskRunner(Task::Body body);
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Runs the body up to its first suspension (or to its end). Rethrows what escaped the body.
    void start();
    // Continues the body where it suspended. Rethrows what escaped the body.
    void resume();
    bool done() const { return coroutine_.done(); }
    std::optional<Task::Action> takeAction() { return yield_.takeAction(); }

private:
    void rethrowIfFailed();

    Task::Body body_;
    Task::YieldType yield_;
    TaskCoroutine coroutine_;
};
