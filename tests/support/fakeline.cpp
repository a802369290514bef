/*
 * Simulates a line with one worker thread that runs queued jobs in order. Starting a read or
 * write, delivering bytes and releasing held writes change state under the lock, then post a
 * completion job; that job checks the state again, so a surplus one does nothing. User callbacks
 * and the responder run on the worker with the lock released, which lets them call back into the
 * line.
 */
#include "support/fakeline.h"

#include <algorithm>

// The thread is the last member declared, so the lock, queue and flags that run() uses exist
// before it starts.
FakeLine::FakeLine(QString id) : id_(std::move(id)), thread_([this] { run(); }) {}

FakeLine::~FakeLine() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool FakeLine::isReadPending() const {
    std::lock_guard lock(lock_);
    return readPending_;
}

bool FakeLine::isWritePending() const {
    std::lock_guard lock(lock_);
    return writePending_;
}

void FakeLine::setReadCallback(ReadCallback callback) {
    std::lock_guard lock(lock_);
    readCallback_ = std::move(callback);
}

void FakeLine::setWriteCallback(WriteCallback callback) {
    std::lock_guard lock(lock_);
    writeCallback_ = std::move(callback);
}

void FakeLine::startRead(const std::span<std::byte>& buffer) {
    {
        std::lock_guard lock(lock_);
        readPending_ = true;
        // Only the view is kept, so the caller's buffer must stay valid while the read is pending.
        readBuffer_ = buffer;
    }
    post([this] { completeRead(); });
}

void FakeLine::startWrite(const std::span<const std::byte>& data) {
    {
        std::lock_guard lock(lock_);
        writePending_ = true;
        pendingWrite_.assign(data.begin(), data.end());
    }
    post([this] { completeWrite(); });
}

// A completion job already queued finds the flag cleared and returns; undelivered bytes stay for
// the next read.
void FakeLine::cancelRead() {
    std::lock_guard lock(lock_);
    readPending_ = false;
}

void FakeLine::cancelWrite() {
    std::lock_guard lock(lock_);
    writePending_ = false;
}

void FakeLine::reportUnresponsive() {
    std::lock_guard lock(lock_);
    ++unresponsiveReports_;
}

int FakeLine::unresponsiveReports() const {
    std::lock_guard lock(lock_);
    return unresponsiveReports_;
}

void FakeLine::deliver(const byte_array& bytes) {
    {
        std::lock_guard lock(lock_);
        incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    }
    post([this] { completeRead(); });
}

void FakeLine::setResponder(Responder responder) {
    std::lock_guard lock(lock_);
    responder_ = std::move(responder);
}

void FakeLine::holdWrites(bool hold) {
    {
        std::lock_guard lock(lock_);
        holdWrites_ = hold;
    }
    if (!hold)
        post([this] { completeWrite(); });
}

std::vector<MmxpPacket> FakeLine::requests() const {
    // A fresh parser goes over the whole recording, so repeated calls return the earlier requests
    // again.
    MmxpParser parser;
    {
        std::lock_guard lock(lock_);
        parser.feed(written_);
    }
    std::vector<MmxpPacket> out;
    for (; parser.packetCount() > 0; parser.popPacket())
        out.push_back(parser.frontPacket());
    return out;
}

bool FakeLine::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // completeWrite() extends the recording without notifying changed_, hence the polling.
    while (requests().size() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void FakeLine::post(std::function<void()> job) {
    {
        std::lock_guard lock(lock_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void FakeLine::run() {
    std::unique_lock lock(lock_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping takes precedence over the queue: jobs not yet started are dropped.
        if (stopping_)
            return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs take the same non-recursive mutex and would deadlock if it were still held.
        lock.unlock();
        job();
        lock.lock();
    }
}

void FakeLine::completeRead() {
    ReadCallback callback;
    byte_array chunk;
    {
        std::lock_guard lock(lock_);
        if (!readPending_ || incoming_.empty())
            return;
        // With 5 bytes waiting and a 3-byte buffer, 3 are handed over and 2 wait for the next
        // startRead(), whose own job picks them up.
        const size_t n = std::min(incoming_.size(), readBuffer_.size());
        std::copy_n(incoming_.begin(), n, readBuffer_.begin());
        // The callback gets its own copy: the caller may drop its buffer once the read is no longer pending.
        chunk.assign(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
        incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
        readPending_ = false;
        callback = readCallback_;
    }
    if (callback)
        callback(id_, chunk);
}

void FakeLine::completeWrite() {
    WriteCallback callback;
    Responder responder;
    byte_array frame;
    {
        std::lock_guard lock(lock_);
        if (!writePending_ || holdWrites_)
            return;
        writePending_ = false;
        frame = std::move(pendingWrite_);
        written_.insert(written_.end(), frame.begin(), frame.end());
        callback = writeCallback_;
        responder = responder_;
    }
    // The write is reported complete before the responder runs, and its answers are queued through
    // deliver(), so they reach a reader only in later jobs.
    if (callback)
        callback(id_);
    if (!responder)
        return;
    // This parser sees one write only, so a request split over two writes is not joined here,
    // unlike in requests().
    MmxpParser parser;
    parser.feed(frame);
    for (; parser.packetCount() > 0; parser.popPacket())
        for (const auto& chunk : responder(parser.frontPacket()))
            deliver(chunk);
}
