/*
 * Runs a single event-loop thread that shares each serial line among several resumable tasks.
 * Calls from outside queue their requests under requestLock_, while line callbacks and loss
 * reports go through the Inbox; both wake the loop, which alone changes lines_ while it runs. A
 * pass applies the queued changes, resumes the tasks that are ready, sleeps until a transfer or
 * the nearest deadline, then advances the timers, handles what arrived and expires what is
 * overdue. A task gives back an action at each suspension, and its state says what it waits for. A
 * line carries one request at a time, owned by currentIo; further requests stay with their tasks
 * until startNextIo picks one.
 */
#include "io/reactor.h"

#include "common/contract.h"
#include "io/mmxp/exchangetimeouts.h"
#include "io/mmxp/mmxpprotocol.h"
#include "io/taskfailure.h"
#include "log.h"

#include <algorithm>
#include <utility>

namespace {
// Task handles are unique across all reactors of the process.
std::atomic<TaskTypeId> taskCounter{0};

// Merges several lambdas into one callable, so that std::visit picks the one that matches the
// alternative held. handleAction needs a lambda for each alternative, or it does not compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the lambda types from the initializer, as they cannot be spelled out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
} // namespace

// Hands a transfer to the loop from whatever thread the caller runs on. The inner scope frees the
// lock before the notification, so the woken loop does not block on it at once.
void Reactor::Inbox::push(Transfer transfer) {
    {
        std::lock_guard lock(transferLock);
        transfers.push_back(std::move(transfer));
    }
    wakeUp.notify_one();
}

// Wakes the loop without a transfer. The flag keeps a wake that comes while the loop is busy: the
// next waitForTransfers sees it and returns at once, where a bare notification would be lost and
// the request would lie until the sleep ran out.
void Reactor::Inbox::wake() {
    {
        std::lock_guard lock(transferLock);
        wakeRequested = true;
    }
    wakeUp.notify_one();
}

// The inbox is held by a shared pointer so that line callbacks can keep a weak one: a callback
// that fires after the reactor is gone finds nothing to lock and drops its data.
Reactor::Reactor(Timing timing) : timing_(timing), inbox_(std::make_shared<Inbox>()) {
    LOG(TRACE) << "Reactor created";
}

// The loop must be joined before the members it uses are destroyed.
Reactor::~Reactor() {
    if (running_)
        stop();
    LOG(TRACE) << "";
}

// The flag goes up before the thread exists, since the loop tests it first and would otherwise end
// at once.
void Reactor::start() {
    running_ = true;
    thread_ = std::thread([this] { eventLoop(); });
}

// The order matters: the flag is cleared, the wake makes a sleeping loop look at it, and only
// after the join may this thread touch lines_, which has no lock of its own. It must not be called
// on the loop's thread, for instance from a task, because a thread cannot join itself.
void Reactor::stop() {
    running_ = false;
    inbox_->wake();
    if (thread_.joinable())
        thread_.join();
    // A line may outlive the reactor in its service: it must stop using the buffers before they go.
    for (auto& [id, line] : lines_)
        releaseLine(*line);
    // Destroys the remaining tasks together with the buffers; no taskFinished is emitted for them.
    lines_.clear();
    lineCount_ = 0;
    std::lock_guard lock(healthLock_);
    publishedHealth_.clear();
}

// Makes the line let go of the owner's write buffer and the entry's read buffer. Whoever destroys
// or replaces an entry has to call this first, or the line would go on using freed memory.
void Reactor::releaseLine(LineEntry& entry) {
    IoLine& line = *entry.line;
    if (line.isWritePending())
        line.cancelWrite();
    if (line.isReadPending())
        line.cancelRead();
}

// Only queues the line; the loop adopts it in its next pass. The id enters knownLines_ right away,
// so that a removeLine following at once already recognises it.
void Reactor::addLine(IoLine::Ptr line) {
    {
        std::lock_guard lock(requestLock_);
        // The id is read before the pointer is moved away in the next statement.
        knownLines_.insert(line->id());
        lineChanges_.push_back({std::move(line), {}});
    }
    inbox_->wake();
}

// Returns the handle before the task has started. The handle can go straight to removeTask,
// because a pass applies additions before removals. If the line is unknown when the loop gets to
// it, the task is dropped with a warning and no signal.
TaskTypeId Reactor::addTask(const QString& lineId, Task::Body body) {
    TaskTypeId id;
    {
        std::lock_guard lock(requestLock_);
        id = taskCounter++;
        newTasks_.push_back({lineId, id, std::move(body)});
    }
    inbox_->wake();
    return id;
}

// Takes effect in the loop's next pass; until then the task may still be resumed.
void Reactor::removeTask(const QString& lineId, TaskTypeId id) {
    {
        std::lock_guard lock(requestLock_);
        taskRemovals_.push_back({lineId, id});
    }
    inbox_->wake();
}

void Reactor::removeLine(const QString& lineId) {
    {
        std::lock_guard lock(requestLock_);
        LOG(DEBUG) << "Pending line removal: " << lineId;
        // Checked against knownLines_ rather than lines_, which belongs to the loop. A second
        // removal of the same id fails here even if the first has not been applied yet.
        if (knownLines_.erase(lineId) == 0) {
            LOG(WARNING) << "Tried to remove nonexistent line";
            return;
        }
        // A change without a line object stands for a removal, see applyLineChanges.
        lineChanges_.push_back({nullptr, lineId});
    }
    inbox_->wake();
}

// Loss and restoration travel with the line's completions, so that their order is kept.
void Reactor::connectionLost(const QString& lineId) {
    Transfer t;
    t.kind = LineLost;
    t.lineId = lineId;
    inbox_->push(std::move(t));
}

void Reactor::connectionRestored(const QString& lineId) {
    Transfer t;
    t.kind = LineRestored;
    t.lineId = lineId;
    inbox_->push(std::move(t));
}

// Repeats passes until stop clears running_, which is tested again right after the sleep so that a
// stopping reactor handles no further transfers.
void Reactor::eventLoop() {
    auto timersCounted = std::chrono::steady_clock::now();
    while (running_) {
        ++passCount_;
        {
            // Lines come first, since a task for an unknown line is dropped; tasks come before
            // removals, so that one added and removed between two passes is found. No task is
            // started or resumed under this lock, because its code may call addTask, which takes
            // the lock too.
            std::lock_guard lock(requestLock_);
            applyLineChanges();
            addNewTasks();
            applyTaskRemovals();
            removeCancelledTasks();
        }
        removeFinishedTasks();
        // Comes before executeReadyTasks, so that tasks of a restored line go on in this very
        // pass.
        handleReconnectedTasks();
        startNewTasks();
        startReads();
        executeReadyTasks();

        std::deque<Transfer> transfers = waitForTransfers(calcSleepTime());
        if (!running_)
            break;
        // All time since the last count, the handling of transfers included; the part below a
        // millisecond is carried over, so that many short passes still add up.
        const auto counted = std::chrono::duration_cast<Milliseconds>(std::chrono::steady_clock::now() - timersCounted);
        // Only the whole milliseconds counted are added. With passes of 0.6 ms the first counts 0
        // and leaves the start point alone; the second sees 1.2 ms, counts 1 and leaves 0.2 ms for
        // the next.
        timersCounted += counted;
        // Timers advance before the transfers are handled, so that an exchange started by a
        // transfer is not charged for the sleep before it. Timeouts are checked after the
        // transfers, so an answer that has already arrived wins over a deadline that passed in the
        // same sleep.
        updateTimers(counted);

        // All that arrived, before sleeping again: one pass per burst, not per read.
        for (const Transfer& transfer : transfers)
            handleTransfer(transfer);
        // Every pass: traffic on one line must not keep another line's exchange from timing out.
        handleTimeouts();
        publishHealth();
    }
    LOG(TRACE) << "Reactor event loop: done";
}

// Completions of a line that has been removed meanwhile find no entry and are dropped.
void Reactor::handleTransfer(const Transfer& transfer) {
    switch (transfer.kind) {
    case LineLost: handleLineLost(transfer.lineId); break;
    case LineRestored: handleLineRestored(transfer.lineId); break;
    default:
        if (LineEntry* line = findLine(transfer.lineId)) {
            if (transfer.kind == WriteCompleted)
                handleWriteTransfer(*line);
            else
                handleReadTransfer(transfer, *line);
        }
    }
}

// Returns null for an unknown id. The entry sits behind a unique_ptr, so the pointer holds until
// the entry is replaced or removed.
Reactor::LineEntry* Reactor::findLine(const QString& lineId) {
    auto it = lines_.find(lineId);
    return it == lines_.end() ? nullptr : it->second.get();
}

void Reactor::addLineEntry(const IoLine::Ptr& line) {
    // A new line object for the same address replaces the old one, which must let go of the buffers.
    if (LineEntry* old = findLine(line->id()))
        releaseLine(*old);
    {
        auto entry = std::make_unique<LineEntry>();
        entry->line = line;
        // The callbacks capture only this weak pointer, not the reactor, and touch nothing but the
        // inbox, so neither the thread they run on nor the line's lifetime matters to the entries.
        std::weak_ptr<Inbox> inbox = inbox_;
        line->setReadCallback([inbox](const QString& id, const std::span<const std::byte>& data) {
            LOG(TRACE) << "Read callback: " << id;
            Transfer t;
            t.kind = ReadCompleted;
            t.lineId = id;
            // The bytes are copied because the span points into a buffer that the next read fills
            // again.
            t.data.assign(data.begin(), data.end());
            if (auto target = inbox.lock())
                target->push(std::move(t));
        });
        line->setWriteCallback([inbox](const QString& id) {
            LOG(TRACE) << "Write callback: " << id;
            Transfer t;
            t.kind = WriteCompleted;
            t.lineId = id;
            if (auto target = inbox.lock())
                target->push(std::move(t));
        });
        // If an entry existed under this id it is destroyed here, along with its tasks and its
        // queued bodies.
        lines_[line->id()] = std::move(entry);
    }
}

// The tasks of the line go with its entry, without taskFinished. The line has to release the
// buffers before the erase frees them.
void Reactor::removeLineEntry(const QString& id) {
    auto it = lines_.find(id);
    if (it == lines_.end()) {
        LOG(WARNING) << "Tried to remove nonexistent line";
        return;
    }
    LOG(DEBUG) << "Reactor: removing line: " << id;
    releaseLine(*it->second);
    lines_.erase(it);
}

// In the order they were asked for: a line removed and added again in one pass stays.
void Reactor::applyLineChanges() {
    for (const LineChange& change : lineChanges_) {
        if (change.added)
            addLineEntry(change.added);
        else
            removeLineEntry(change.removed);
    }
    lineChanges_.clear();
    lineCount_ = static_cast<int>(lines_.size());
}

// Moves each body to its line, but does not start it: this runs under requestLock_, and
// startNewTasks follows once the lock is free.
void Reactor::addNewTasks() {
    while (!newTasks_.empty()) {
        NewTask task = std::move(newTasks_.front());
        newTasks_.pop_front();
        LOG(TRACE) << "Reactor: adding task";
        LineEntry* line = findLine(task.lineId);
        if (!line) {
            // The others queued behind it still belong to their lines.
            LOG(WARNING) << "Tried to add task for nonexistent line: " << task.lineId;
            continue;
        }
        line->queuedBodies.push_back({task.id, std::move(task.body)});
    }
}

// Started tasks are only marked here; removeCancelledTasks takes them out, as one of them may
// still own the line's exchange.
void Reactor::applyTaskRemovals() {
    for (const auto& removal : taskRemovals_) {
        LineEntry* line = findLine(removal.lineId);
        if (!line) {
            LOG(WARNING) << "Tried to remove nonexistent line";
            continue;
        }
        for (auto& task : line->tasks)
            if (task->id == removal.id)
                task->cancelled = true;
        // Not started yet: it never starts.
        std::erase_if(line->queuedBodies, [&removal](const QueuedBody& queued) { return queued.id == removal.id; });
    }
    taskRemovals_.clear();
}

// A cancelled task that owns the line's exchange stays until the exchange ends (it is never
// resumed again); its request and write buffer live in its entry until then.
void Reactor::removeCancelledTasks() {
    for (auto& entry : lines_) {
        const auto& current = entry.second->currentIo;
        // Runs ahead of removeFinishedTasks, so a cancelled task leaves without taskFinished.
        std::erase_if(entry.second->tasks, [&current](const TaskEntry::Ptr& t) { return t->cancelled && t != current; });
    }
}

// The signal goes out without requestLock_ held, so a directly connected slot may call addTask or
// removeTask. If a failed task counts as done, its taskFinished follows the earlier taskFailed.
void Reactor::removeFinishedTasks() {
    for (auto& [id, line] : lines_) {
        std::erase_if(line->tasks, [this, lineId = id](const TaskEntry::Ptr& t) {
            if (!t->runner.done())
                return false;
            Q_EMIT taskFinished(lineId, t->id);
            return true;
        });
    }
}

// Second half of a recovery: handleLineRestored turned ConnectionLost into Restored, and here the
// interrupted action is told through its reconnected flag, then forgotten, and the task becomes
// Ready. The flag is written without a null check, so every stored action must carry one.
void Reactor::handleReconnectedTasks() {
    for (auto& [id, line] : lines_) {
        for (auto& task : line->tasks) {
            if (task->state != Restored)
                continue;
            if (task->storedSleep)
                *task->storedSleep->reconnected = true;
            if (task->storedIo)
                *task->storedIo->reconnected = true;
            if (task->storedStream)
                *task->storedStream->reconnected = true;
            task->storedSleep.reset();
            task->storedIo.reset();
            task->storedStream.reset();
            task->state = Ready;
        }
    }
}

// Runs each queued body up to its first action. Tasks added by a body that runs here land in
// newTasks_ and wait for the next pass, so the inner loop ends. A body that throws is reported and
// the others still start.
void Reactor::startNewTasks() {
    for (auto& [id, line] : lines_) {
        while (!line->queuedBodies.empty()) {
            QueuedBody queued = std::move(line->queuedBodies.front());
            line->queuedBodies.pop_front();
            auto task = std::make_shared<TaskEntry>(queued.id, std::move(queued.body));
            try {
                task->runner.start();
            } catch (const std::exception& e) {
                LOG(WARNING) << "Error when executing task: " << e.what();
                Q_EMIT taskFailed(id, task->id, TaskFailure::reason(e));
            }
            line->tasks.push_back(task);
            if (!task->runner.done())
                handleAction(*line, task, task->runner.takeAction().value_or(Task::ActionYield{}));
        }
    }
}

// Keeps one read outstanding on each line, which also gives a newly added line its first one. The
// buffer belongs to the entry, so it outlives the read as long as releaseLine comes before the
// entry's end.
void Reactor::startReads() {
    for (auto& [id, line] : lines_) {
        if (!line->line->isReadPending())
            line->line->startRead(line->readBuffer);
    }
}

void Reactor::executeReadyTasks() {
    for (auto& [id, line] : lines_) {
        for (size_t i = 0; i < line->tasks.size(); ++i)
            executeReadyTask(*line, line->tasks[i]);
    }
}

// Resumes a task up to its next action. Besides the regular pass, the answer and stream handlers
// call it directly, so that a task can send its next request without waiting for another pass. The
// check up front keeps a cancelled task from running again even when its answer arrives.
void Reactor::executeReadyTask(LineEntry& line, const TaskEntry::Ptr& task) {
    if (task->runner.done() || task->state != Ready || task->cancelled)
        return;
    LOG(TRACE) << "Executing task: " << task->state << "/" << task->id;
    try {
        task->runner.resume();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Error when executing task: " << e.what();
        Q_EMIT taskFailed(line.line->id(), task->id, TaskFailure::reason(e));
    }
    LOG(TRACE) << "Executed";
    if (!task->runner.done())
        handleAction(line, task, task->runner.takeAction().value_or(Task::ActionYield{}));
}

// Turns the action a task suspended with into its next state: IoPending for a request, Sleeping or
// Awaiting for a wait. A yield leaves the state alone, so a Ready task is resumed by the next
// executeReadyTasks.
void Reactor::handleAction(LineEntry& line, const TaskEntry::Ptr& task, Task::Action action) {
    std::visit(Overloaded{
                   [&](const Task::ActionPerformIO& io) {
                       MORVEL_EXPECTS(io.request != nullptr);
                       if (!line.currentIo && !line.lost && mayStartIo(line, io)) {
                           startIo(line, task, io);
                       } else {
                           // Queued behind the exchange in progress, until a lost line is back (a
                           // request written into a broken connection would never be answered), or
                           // until a late answer of its code has arrived or is given up.
                           task->storedIo = io;
                           task->elapsed = Milliseconds(0);
                           task->timeout = timing_.responseTimeout;
                           task->state = IoPending;
                       }
                   },
                   [&](const Task::ActionYield&) {},
                   [&](const Task::ActionWait& wait) {
                       // Both waits set elapsed back to zero. For a stream this makes
                       // streamTimeout the longest gap before the next packet, not a limit on the
                       // whole stream.
                       std::visit(Overloaded{
                                      [&](const Task::WaitDuration& sleep) {
                                          task->storedSleep = sleep;
                                          task->elapsed = Milliseconds(0);
                                          task->timeout = sleep.duration;
                                          task->state = Sleeping;
                                      },
                                      [&](const Task::WaitStream& stream) {
                                          task->storedStream = stream;
                                          task->elapsed = Milliseconds(0);
                                          task->timeout = timing_.streamTimeout;
                                          task->state = Awaiting;
                                      },
                                  },
                                  wait);
                   },
               },
               action);
}

// Makes the task the owner of the line and starts the write. The serialized bytes live in the
// task's entry, which currentIo keeps alive until the exchange ends. When startNextIo calls, io
// refers to the task's own storedIo, so that must not be reset in here.
void Reactor::startIo(LineEntry& line, const TaskEntry::Ptr& task, const Task::ActionPerformIO& io) {
    MORVEL_EXPECTS(io.request != nullptr);
    task->elapsed = Milliseconds(0);
    task->timeout = timing_.responseTimeout;
    task->storedIo = io;
    task->heldBack = Milliseconds(0);
    if (!line.currentIo) {
        task->writeBuffer = io.request->serialize();
        line.currentIo = task;
        // Drops a stream wait left from before; once the write is done the task is Awaiting, and
        // handleStreamPacket would take it for a waiting stream reader.
        task->storedStream.reset();
        line.line->startWrite(task->writeBuffer);
    }
    // The task turns to Awaiting when the write completes. Until then responseTimeout limits the
    // write itself.
    task->state = IoPending;
}

// Tells a request blocked by an owed answer from one that merely queues behind another exchange:
// only the former uses up heldBackLimit. The owner of the exchange is not held back.
bool Reactor::heldBackByOwedAnswer(const LineEntry& line, const TaskEntry& task) const {
    return task.state == IoPending && task.storedIo && line.currentIo.get() != &task && !mayStartIo(line, *task.storedIo);
}

// Blocks by command code, not the whole line: after a kMftp request (6) timed out, another 6 has
// to wait while a kSettings request (5) may go out.
bool Reactor::mayStartIo(const LineEntry& line, const Task::ActionPerformIO& io) {
    // Not even the task that gave up may ask again: its new question (of the same code) would
    // take the answer to the old one.
    return !line.lateAnswers.contains(io.request->type());
}

// Starts the first request in task order that may go out, passing over those held back by an owed
// answer. It must be called whenever the line becomes free or an owed answer is settled, as
// nothing else picks up the stored requests.
void Reactor::startNextIo(LineEntry& line) {
    if (line.lost || line.currentIo)
        return;
    for (auto& task : line.tasks) {
        if (task->state == IoPending && task->storedIo && !task->cancelled && mayStartIo(line, *task->storedIo)) {
            startIo(line, task, *task->storedIo);
            return;
        }
    }
}

// The recorder never got the request, so no answer is owed; the line stops using the task's buffer.
void Reactor::endUnwrittenExchange(LineEntry& line) {
    // Empties currentIo so that startNextIo can use the line, while the local pointer keeps the
    // task and its write buffer alive until the write is cancelled.
    const TaskEntry::Ptr task = std::exchange(line.currentIo, nullptr);
    if (line.line->isWritePending())
        line.line->cancelWrite();
    countUnanswered(line);
    if (task->storedIo->timeout)
        *task->storedIo->timeout = true;
    task->storedIo.reset();
    task->state = Ready;
    startNextIo(line);
}

// A write completion counts only while the owner is still IoPending; one that comes after the
// exchange has ended or moved on changes nothing.
void Reactor::handleWriteTransfer(LineEntry& line) {
    if (line.currentIo && line.currentIo->state == IoPending) {
        // The answer's time runs from here; slow requests have their own.
        TaskEntry& task = *line.currentIo;
        task.elapsed = Milliseconds(0);
        task.timeout = task.storedIo ? slowExchangeTimeout(*task.storedIo->request).value_or(timing_.responseTimeout)
                                     : timing_.responseTimeout;
        task.state = Awaiting;
    }
    LOG(TRACE) << "Reactor: write done";
}

// Feeds the bytes to the parser and handles each packet they complete. One read may complete none
// or several; a partial frame stays in the parser for the next read.
void Reactor::handleReadTransfer(const Transfer& transfer, LineEntry& line) {
    try {
        if (!transfer.data.empty()) {
            line.parser.feed(transfer.data);
            // Keep the line receiving while the packets are handled.
            if (!line.line->isReadPending())
                line.line->startRead(line.readBuffer);
            // A complete packet of whatever type, stream data included, shows that the recorder is
            // alive.
            if (line.parser.packetCount() > 0)
                countAnswered(line);
            while (line.parser.packetCount() > 0) {
                MmxpPacket packet = line.parser.takePacket();
                LOG(TRACE) << "Incoming packet: " << packet.type();
                const auto& payload = packet.payload();
                const int type = packet.type();
                // An empty packet of this type goes on to handleResponse, where it can answer a
                // kStreamControl request, which shares the code 0x3D.
                if (type == mmxp::packet_type::kStream && !payload.empty()) {
                    const int stream = std::to_integer<int>(payload[0]);
                    // A payload of 02 01 00 AA BB gives stream 2, operation 1 and the data AA BB.
                    // If only the stream number is there the operation becomes -1, which
                    // handleStreamPacket reports as invalid.
                    const int op = payload.size() > 1 ? std::to_integer<int>(payload[1]) : -1;
                    // The stream id, the operation and a reserved byte go; the rest is data.
                    byte_array data = packet.takePayload();
                    // The minimum guards short packets: for 02 04 it erases two bytes, not three,
                    // and leaves an end of stream without data.
                    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(3, data.size())));
                    handleStreamPacket(line, stream, op, std::move(data));
                } else if (type == mmxp::packet_type::kStreamData && !payload.empty()) {
                    handleStreamPacket(line, 0, mmxp::stream_op::kContinues, packet.takePayload());
                } else if (type == mmxp::packet_type::kStreamEnd) {
                    // Not checked for an empty payload, since the end of the stream counts even
                    // without data.
                    handleStreamPacket(line, 0, mmxp::stream_op::kEnd, packet.takePayload());
                } else {
                    handleResponse(line, packet);
                }
            }
        } else if (!line.line->isReadPending()) {
            line.line->startRead(line.readBuffer);
        }
        LOG(TRACE) << "Reactor: incoming data: " << transfer.data.size();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Error while handling incoming data: " << e.what();
    }
}

// Gives the packet to each task waiting for this stream and resumes it at once. The index has then
// moved past the task, so one that waits for the same stream again does not get this packet twice.
void Reactor::handleStreamPacket(LineEntry& line, int streamId, int operation, byte_array&& data) {
    const auto awaits = [streamId](const TaskEntry::Ptr& task) {
        return task->state == Awaiting && task->storedStream && task->storedStream->streamId == streamId;
    };
    // The exchange owner is Awaiting as well; the storedStream test above is what keeps it out.
    bool served = false;
    for (size_t i = 0; i < line.tasks.size(); ++i) {
        const TaskEntry::Ptr task = line.tasks[i];
        if (!awaits(task))
            continue;
        served = true;
        Task::WaitStream wait = *task->storedStream;
        *wait.timedOut = false;
        // Served: the wait is over, whatever the task awaits next (its pointers may lie in a
        // helper's frame that ends before then).
        task->storedStream.reset();
        if (operation == mmxp::stream_op::kContinues) {
            *wait.finished = false;
        } else if (operation == mmxp::stream_op::kEnd) {
            *wait.finished = true;
        } else {
            // The finished flag keeps its value here; the data is still delivered and the task
            // still resumed.
            LOG(WARNING) << "Invalid stream op";
        }
        // Only the last waiting task may take the bytes over by move; with two waiting, the first
        // gets a copy. A buffer that already holds data is appended to: 100 bytes and a packet of
        // 50 make 150.
        const bool lastWaiting = std::none_of(line.tasks.begin() + static_cast<std::ptrdiff_t>(i) + 1, line.tasks.end(), awaits);
        if (lastWaiting && wait.buffer->empty()) {
            *wait.buffer = std::move(data); // not copied again
            data.clear();
        } else {
            wait.buffer->insert(wait.buffer->end(), data.begin(), data.end());
        }
        task->state = Ready;
        executeReadyTask(line, task);
    }
    if (!served)
        LOG(WARNING) << "Unhandled stream packet: " << streamId;
}

// Sorts an answer in three steps: one that is still owed to an asker that gave up is dropped, one
// without a running exchange is ignored, and one whose code matches the running request goes to
// its owner.
void Reactor::handleResponse(LineEntry& line, const MmxpPacket& packet) {
    const bool current = line.currentIo && line.currentIo->storedIo;
    const auto late = line.lateAnswers.find(packet.commandCode());
    // An answer whose asker gave up: dropped (no request of its code is out meanwhile).
    if (late != line.lateAnswers.end()) {
        LOG(DEBUG) << "Reactor: late answer dropped: " << packet.type();
        ++line.health.lateAnswers;
        if (--late->second.count <= 0)
            line.lateAnswers.erase(late);
        // A request of this code may have been held back by the answer just settled.
        startNextIo(line);
        return;
    }
    if (!current)
        return;
    const TaskEntry::Ptr task = line.currentIo;
    const Task::ActionPerformIO io = *task->storedIo;
    // Compared by command code because a refusal has kNakBit set in its type: request 6 is refused
    // with 0x86.
    if (packet.commandCode() != io.request->type()) {
        LOG(WARNING) << "Reactor: unsolicited response: " << packet.type() << "/" << io.request->type();
        return;
    }
    if (io.response)
        *io.response = packet;
    if (io.timeout)
        *io.timeout = false;
    // The flag is only raised here, so the asker must set it to false beforehand. Unlike response
    // and timeout, it may not be null.
    if (packet.isNak())
        *io.nak = true;
    // The exchange is cleared before the task is resumed, so that a follow-up request finds the
    // line free and goes out at once, ahead of queued ones. The startNextIo below then does
    // nothing; otherwise it serves the next task.
    task->storedIo.reset();
    task->state = Ready;
    line.currentIo.reset();
    executeReadyTask(line, task);
    startNextIo(line);
}

// Parks all tasks of the line without resuming them. Their stored actions stay, since
// handleReconnectedTasks needs them to tell each task that its wait was interrupted.
void Reactor::handleLineLost(const QString& lineId) {
    LineEntry* line = findLine(lineId);
    if (!line)
        return;
    LOG(INFO) << "Reactor: detected connection loss for line: " << lineId;
    // A failed reconnection attempt reports the loss again: what was asked for since the first
    // report keeps waiting for the line.
    if (line->lost)
        return;
    line->lost = true;
    for (auto& task : line->tasks)
        task->state = ConnectionLost;
    // Half a frame of the old connection must not be joined to the first bytes of the new one.
    line->parser.reset();
    line->currentIo.reset();
    // Answers of the broken connection never come.
    line->lateAnswers.clear();
}

void Reactor::handleLineRestored(const QString& lineId) {
    LineEntry* line = findLine(lineId);
    if (!line)
        return;
    LOG(INFO) << "Reactor: connection restored on line: " << lineId;
    line->lost = false;
    ++line->health.reconnections;
    // The new connection gets its own run of tries before the recorder counts as silent again.
    line->unansweredInARow = 0;
    // Tasks that were started during the outage are not in ConnectionLost and get no reconnected
    // flag; their stored requests are simply sent.
    for (auto& task : line->tasks)
        if (task->state == ConnectionLost)
            task->state = Restored;
    // Exchanges asked for during the outage go out now.
    startNextIo(*line);
}

// Tasks of a lost line wait without a deadline, so they do not shorten the sleep.
Reactor::Milliseconds Reactor::calcSleepTime() {
    LOG(TRACE) << "calcSleepTime";
    // Starts from the cap and takes the smallest time left: a task with a timeout of 500 ms and
    // 380 ms elapsed lowers it to 120 ms. The result may be zero or negative when something is
    // overdue.
    Milliseconds result = timing_.longestSleep;
    for (auto& [id, line] : lines_) {
        LOG(TRACE) << "Line: " << id;
        for (const auto& [code, late] : line->lateAnswers)
            result = std::min(result, lateAnswerWait() - late.waited);
        for (auto& task : line->tasks) {
            LOG(TRACE) << "Coro: " << task->state << "/" << task->timeout.count() << "/" << task->elapsed.count() << "/"
                       << task->id;
            if (task->state == Ready || task->state == ConnectionLost)
                continue;
            if (heldBackByOwedAnswer(*line, *task))
                result = std::min(result, heldBackLimit() - task->heldBack);
            result = std::min(result, task->timeout - task->elapsed);
        }
    }
    return result;
}

// Takes all waiting transfers in one go, so they are handled without the lock and callbacks can
// push meanwhile. A sleep of zero or less skips the wait.
std::deque<Reactor::Transfer> Reactor::waitForTransfers(Milliseconds sleep) {
    std::unique_lock lock(inbox_->transferLock);
    if (sleep.count() > 0) {
        // The condition is tested before sleeping, so a push or wake that came earlier is not
        // missed, and a spurious wake-up does not end the sleep.
        inbox_->wakeUp.wait_for(lock, sleep, [&] { return !inbox_->transfers.empty() || inbox_->wakeRequested; });
    }
    inbox_->wakeRequested = false;
    return std::exchange(inbox_->transfers, {});
}

void Reactor::updateTimers(Milliseconds delta) {
    for (auto& [id, line] : lines_) {
        for (auto& [code, late] : line->lateAnswers)
            late.waited += delta;
        for (auto& task : line->tasks) {
            switch (task->state) {
            case Sleeping:
                task->elapsed += delta;
                // The stored sleep stays until it expires: a loss and restoration meanwhile must
                // still reach the sleeping task as a reconnection.
                if (task->elapsed >= task->timeout) {
                    task->state = Ready;
                    task->storedSleep.reset();
                }
                break;
            case Awaiting:
            case ConnectionLost:
            case Restored: task->elapsed += delta; break;
            // Waiting in the queue behind another exchange costs a request no time. Only its own
            // write, or an owed answer of its code, runs a clock, and the two clocks are separate.
            case IoPending:
                if (task == line->currentIo)
                    task->elapsed += delta; // its write is out
                else if (heldBackByOwedAnswer(*line, *task))
                    task->heldBack += delta;
                break;
            default: break;
            }
        }
    }
}

// The line's exchange times out when its owner has waited long enough; a stream wait times out for
// its own task only.
void Reactor::expireLateAnswers(LineEntry& line) {
    // An owed answer not seen within lateAnswerWait is given up; only then can a request it held
    // back go out, so the queue is looked at again just when the count has changed.
    const size_t before = line.lateAnswers.size();
    std::erase_if(line.lateAnswers, [this](const auto& entry) { return entry.second.waited >= lateAnswerWait(); });
    if (line.lateAnswers.size() != before)
        startNextIo(line);
}

// The run is counted up on each call, but reported once: with a limit of 3 the third unanswered
// exchange reports, and the fourth returns because answering is already false until countAnswered
// sets it again.
void Reactor::countUnanswered(LineEntry& line) {
    ++line.health.unanswered;
    if (++line.unansweredInARow < kUnansweredBeforeSilent || !line.health.answering)
        return;
    line.health.answering = false;
    const QString id = line.line->id();
    LOG(WARNING) << "Reactor: " << id.toStdString() << " left " << line.unansweredInARow
                 << " exchanges in a row unanswered: treated as lost";
    // Published before the signal, so that a slot calling linkHealth sees the new state; the lock
    // is free again by then.
    publishHealth();
    Q_EMIT lineSilent(id);
    line.line->reportUnresponsive();
}

// Ends the run of unanswered exchanges on each call, but signals only the change from silent to
// answering.
void Reactor::countAnswered(LineEntry& line) {
    line.unansweredInARow = 0;
    if (line.health.answering)
        return;
    line.health.answering = true;
    LOG(INFO) << "Reactor: " << line.line->id().toStdString() << " answers again";
    publishHealth();
    Q_EMIT lineAnswering(line.line->id());
}

// Rebuilds the copy that other threads read, so that they need not touch lines_. Checksum errors
// and dropped bytes are fetched from the parser and the line, which keep those counts themselves.
void Reactor::publishHealth() {
    std::lock_guard lock(healthLock_);
    publishedHealth_.clear();
    for (const auto& [id, line] : lines_) {
        LinkHealth health = line->health;
        health.checksumErrors = line->parser.checksumErrors();
        health.droppedBytes = line->line->droppedBytes();
        publishedHealth_.emplace(id, health);
    }
}

// Returns nothing for a line the loop has not published yet, for a removed one once the next
// publication is out, and after stop. The figures may lag behind by a pass.
std::optional<LinkHealth> Reactor::linkHealth(const QString& lineId) const {
    std::lock_guard lock(healthLock_);
    const auto it = publishedHealth_.find(lineId);
    if (it == publishedHealth_.end())
        return std::nullopt;
    return it->second;
}

// Ends three kinds of overdue waits: a request held back too long, the line's exchange, written or
// not, and a stream wait. The tasks only become Ready here and are resumed in the next pass.
void Reactor::handleTimeouts() {
    for (auto& [id, line] : lines_) {
        expireLateAnswers(*line);
        for (size_t i = 0; i < line->tasks.size(); ++i) {
            const TaskEntry::Ptr task = line->tasks[i];
            // This request was not sent, so no late answer is noted for it, and the line's running
            // exchange goes on.
            if (task->heldBack >= heldBackLimit() && heldBackByOwedAnswer(*line, *task)) {
                LOG(WARNING) << "Reactor: request " << task->storedIo->request->type() << " on " << id.toStdString()
                             << " held back " << task->heldBack.count() << " ms by answers the recorder still owes: timed out";
                if (task->storedIo->timeout)
                    *task->storedIo->timeout = true;
                task->storedIo.reset();
                task->heldBack = Milliseconds(0);
                task->state = Ready;
                countUnanswered(*line);
                continue;
            }
            if (task == line->currentIo && task->state == IoPending && task->elapsed >= task->timeout) {
                LOG(WARNING) << "Reactor: request " << task->storedIo->request->type() << " on " << id.toStdString()
                             << " not written within " << task->timeout.count() << " ms: timed out";
                endUnwrittenExchange(*line);
                // The line may have a new owner by now; its remaining tasks are checked in the
                // next pass.
                break;
            }
            if (task->state != Awaiting || task->elapsed < task->timeout)
                continue;
            if (task == line->currentIo) {
                if (task->storedIo) {
                    // The request was written, so its answer may still come. It is noted under its
                    // code, so that handleResponse drops it rather than giving it to the next
                    // asker.
                    LineEntry::LateAnswer& late = line->lateAnswers[task->storedIo->request->type()];
                    ++late.count;
                    late.waited = Milliseconds(0);
                }
                if (task->storedIo && task->storedIo->timeout)
                    *task->storedIo->timeout = true;
                task->storedIo.reset();
                task->state = Ready;
                line->currentIo.reset();
                countUnanswered(*line);
                startNextIo(*line);
                break;
            }
            // Only this task is resumed; other readers of the stream and the line's exchange keep
            // their own deadlines.
            if (task->storedStream) {
                *task->storedStream->timedOut = true;
                task->storedStream.reset();
                task->state = Ready;
            }
        }
    }
}
