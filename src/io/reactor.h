#pragma once

#include "io/ioline.h"
#include "io/linkhealth.h"
#include "io/mmxp/mmxpparser.h"
#include "io/task.h"

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Time-outs of a reactor; tests shorten them.
struct ReactorTiming {
    std::chrono::milliseconds responseTimeout{3000};
    std::chrono::milliseconds streamTimeout{3000};
    std::chrono::milliseconds longestSleep{3000};
};

// Runs device tasks over up to eight lines on one thread: writes requests one at a time per line,
// matches responses by command code, delivers stream packets, keeps time-outs and turns a lost and
// restored line into reconnection exceptions inside the waiting tasks. Other threads reach it only
// through queues.
class Reactor : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<Reactor>;
    using Milliseconds = std::chrono::milliseconds;

    using Timing = ReactorTiming;

    enum TaskState { Ready = 0, Sleeping = 1, IoPending = 2, Awaiting = 3, ConnectionLost = 4, Restored = 5 };

    // A read takes whatever has arrived, up to this much: one hand-off per burst, not per kilobyte.
    static constexpr size_t kReadBufferSize = 65536;

    explicit Reactor(Timing timing = Timing());
    ~Reactor() override;

    void start();
    // Stops the thread and discards every line with its tasks.
    void stop();

    void addLine(IoLine::Ptr line);
    TaskTypeId addTask(const QString& lineId, Task::Body body);
    // Cancels the task with this id; one that has not started yet never starts.
    void removeTask(const QString& lineId, TaskTypeId id);
    void removeLine(const QString& lineId);
    int lineCount() const { return lineCount_.load(); }

    // Exchanges in a row a recorder may leave unanswered before its line counts as not answering.
    static constexpr int kUnansweredBeforeSilent = 3;

    // The line's counts so far; nothing for a line the reactor does not serve (yet). Any thread.
    std::optional<LinkHealth> linkHealth(const QString& lineId) const;

    // Loop passes so far (a diagnostic: lets tests see that the loop sleeps when it has nothing to do).
    uint64_t passCount() const { return passCount_.load(); }

public Q_SLOTS:
    void connectionLost(const QString& lineId);
    void connectionRestored(const QString& lineId);

Q_SIGNALS:
    // A task body ended with an exception (the same moment as the warning record), so that a
    // caller waiting for a feature's signal learns that it will not come; `message` is the reason
    // in TaskFailure's words.
    void taskFailed(const QString& lineId, TaskTypeId id, const QString& message);
    // A task body has ended, whether it succeeded or failed (after taskFailed then).
    void taskFinished(const QString& lineId, TaskTypeId id);
    // The recorder left kUnansweredBeforeSilent exchanges in a row unanswered; the line has been
    // told (a TCP line reconnects). Until lineAnswering, it is as good as lost.
    void lineSilent(const QString& lineId);
    // A silent line's recorder has sent something again.
    void lineAnswering(const QString& lineId);

private:
    struct TaskEntry {
        using Ptr = std::shared_ptr<TaskEntry>;
        explicit TaskEntry(TaskTypeId id, Task::Body body) : runner(std::move(body)), id(id) {}

        Milliseconds elapsed{0};
        Milliseconds timeout{0};
        TaskRunner runner;
        TaskTypeId id;
        TaskState state = Ready;
        std::optional<Task::WaitDuration> storedSleep;
        std::optional<Task::ActionPerformIO> storedIo;
        std::optional<Task::WaitStream> storedStream;
        byte_array writeBuffer;
        bool cancelled = false;
        // How long a queued exchange has been held back by another task's owed answer of its code.
        Milliseconds heldBack{0};
    };

    struct QueuedBody {
        TaskTypeId id;
        Task::Body body;
    };

    struct LineEntry {
        IoLine::Ptr line;
        std::deque<QueuedBody> queuedBodies;
        std::vector<TaskEntry::Ptr> tasks;
        MmxpParser parser;
        TaskEntry::Ptr currentIo;
        // Between the connection's loss and its restoration: no exchange is started.
        bool lost = false;
        // Answers still owed to exchanges that timed out, by command code. Answers carry no more
        // than their code: until the owed one arrives (and is dropped) or the wait for it ends
        // (lateAnswerWait()), no request of that code goes out, not even the retry of the task
        // that gave up, so that no request takes the answer to another.
        struct LateAnswer {
            int count = 0;
            Milliseconds waited{0};
        };
        std::map<int, LateAnswer> lateAnswers;
        LinkHealth health;
        int unansweredInARow = 0;
        std::array<std::byte, kReadBufferSize> readBuffer{};
    };

    enum TransferKind { ReadCompleted = 0, WriteCompleted = 1, LineLost = 2, LineRestored = 3 };
    struct Transfer {
        int kind = ReadCompleted;
        QString lineId;
        byte_array data;
    };

    // Shared with the lines' callbacks, so that a late completion never reaches a destroyed reactor.
    struct Inbox {
        std::mutex transferLock;
        std::condition_variable wakeUp;
        std::deque<Transfer> transfers;
        bool wakeRequested = false;

        void push(Transfer transfer);
        void wake();
    };

    struct NewTask {
        QString lineId;
        TaskTypeId id;
        Task::Body body;
    };
    struct TaskRemoval {
        QString lineId;
        TaskTypeId id;
    };

    void eventLoop();
    void handleTransfer(const Transfer& transfer);
    // Cancels the line's reads and writes, so that it no longer uses the entry's buffers.
    void releaseLine(LineEntry& entry);
    void applyLineChanges();
    void addLineEntry(const IoLine::Ptr& line);
    void removeLineEntry(const QString& id);
    void addNewTasks();
    void applyTaskRemovals();
    void removeCancelledTasks();
    void removeFinishedTasks();
    void handleReconnectedTasks();
    void startNewTasks();
    void startReads();
    void executeReadyTasks();
    void executeReadyTask(LineEntry& line, const TaskEntry::Ptr& task);
    void handleAction(LineEntry& line, const TaskEntry::Ptr& task, Task::Action action);
    void startIo(LineEntry& line, const TaskEntry::Ptr& task, const Task::ActionPerformIO& io);
    void startNextIo(LineEntry& line);
    // False while an answer to a timed-out request of the same code is owed.
    static bool mayStartIo(const LineEntry& line, const Task::ActionPerformIO& io);
    // How long an owed answer is waited for after its request timed out: a recorder that answers
    // late answers within about the time it was given; one that never answers must not hold the
    // code back for good.
    Milliseconds lateAnswerWait() const { return 2 * timing_.responseTimeout; }
    // A held-back exchange has a deadline too, from the moment it was held back: a task that keeps
    // timing out on a code keeps owing answers of it, and would otherwise hold back every request
    // of that code for as long as the recorder stays silent. Past this (long enough for the
    // retry of a request that timed out once to go out when the owed answer is given up), it
    // ends as a time-out, as if it had been sent and not answered, and counts as unanswered: the
    // owed answer did not come either.
    Milliseconds heldBackLimit() const { return lateAnswerWait() + timing_.responseTimeout; }
    bool heldBackByOwedAnswer(const LineEntry& line, const TaskEntry& task) const;
    // Ends the waits for owed answers that have taken lateAnswerWait().
    void expireLateAnswers(LineEntry& line);
    void handleWriteTransfer(LineEntry& line);
    // The line's exchange whose write has not completed in time ends as a time-out.
    void endUnwrittenExchange(LineEntry& line);
    void handleReadTransfer(const Transfer& transfer, LineEntry& line);
    // `data` goes to the tasks waiting for the stream; the last of them gets it by move.
    void handleStreamPacket(LineEntry& line, int streamId, int operation, byte_array&& data);
    void handleResponse(LineEntry& line, const MmxpPacket& packet);
    void handleLineLost(const QString& lineId);
    void handleLineRestored(const QString& lineId);
    Milliseconds calcSleepTime();
    // Everything that has arrived, waiting up to `sleep` for the first of it.
    std::deque<Transfer> waitForTransfers(Milliseconds sleep);
    void updateTimers(Milliseconds delta);
    void handleTimeouts();
    // An exchange of the line ended without an answer.
    void countUnanswered(LineEntry& line);
    // Something arrived from the recorder.
    void countAnswered(LineEntry& line);
    // Copies the lines' counts where other threads read them.
    void publishHealth();
    LineEntry* findLine(const QString& lineId);

    const Timing timing_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> lineCount_{0};
    std::atomic<uint64_t> passCount_{0};

    std::map<QString, std::unique_ptr<LineEntry>> lines_; // reactor thread only

    mutable std::mutex healthLock_;
    std::map<QString, LinkHealth> publishedHealth_;

    std::shared_ptr<Inbox> inbox_;

    std::mutex requestLock_;
    // A line to add, or (without one) the id of a line to remove.
    struct LineChange {
        IoLine::Ptr added;
        QString removed;
    };
    std::deque<LineChange> lineChanges_;
    std::deque<NewTask> newTasks_;
    std::deque<TaskRemoval> taskRemovals_;
    std::set<QString> knownLines_; // ids added and not yet removed, for the callers' checks
};
