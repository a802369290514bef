/*
 * Moves bytes between an FTDI bridge and the line's user with two threads and one mutex. Received
 * bytes go from the driver into a chunk, then into the ring, and from there into the user's buffer
 * and the read callback. Data to write goes from the user's span to the driver, and a counter
 * carries its completion to the write callback. The mutex is released during driver calls and
 * callbacks; two flags mark a buffer as in use meanwhile, so that a cancel can wait for it.
 */
#include "io/ftdi/ftdiline.h"

#include "log.h"

#include "common/bytes.h"

#include <algorithm>

FtdiLine::FtdiLine(const QString& id, FtdiDriver::Ptr driver, FtdiDriver::Handle handle)
    : id_(id), driver_(std::move(driver)), handle_(handle) {
    driver_->setTimeouts(handle_, kReadTimeoutMs, kWriteTimeoutMs);
    driver_->setLatencyTimer(handle_, kLatencyTimerMs);
    // The threads start last, since they use the handle and the members at once.
    ioThread_ = std::thread([this] { runIo(); });
    callbackThread_ = std::thread([this] { runCallbacks(); });
}

// The bridge is closed after both joins because the I/O thread may be inside a driver call until
// then. The last owner must not release the line on one of its two threads, as a thread cannot
// join itself.
FtdiLine::~FtdiLine() {
    LOG(TRACE) << "";
    {
        std::lock_guard lock(lock_);
        running_ = false;
    }
    dataReady_.notify_all();
    stateChanged_.notify_all();
    ioThread_.join();
    callbackThread_.join();
    driver_->close(handle_);
}

bool FtdiLine::isReadPending() const {
    std::lock_guard lock(lock_);
    return readSpan_.has_value();
}

bool FtdiLine::isWritePending() const {
    std::lock_guard lock(lock_);
    return writeSpan_.has_value();
}

// A replaced callback may still be running when this returns, because the callback thread calls a
// copy of it with the lock released.
void FtdiLine::setReadCallback(ReadCallback callback) {
    std::lock_guard lock(lock_);
    readCallback_ = std::move(callback);
}

void FtdiLine::setWriteCallback(WriteCallback callback) {
    std::lock_guard lock(lock_);
    writeCallback_ = std::move(callback);
}

void FtdiLine::startRead(const std::span<std::byte>& buffer) {
    LOG(TRACE) << "";
    {
        std::lock_guard lock(lock_);
        // A second start is refused and the first buffer stays in use; cancelRead() has to come
        // before another buffer.
        if (readSpan_) {
            LOG(WARNING) << "Ftdi line: tried to start reading while pending";
            return;
        }
        readSpan_ = buffer;
    }
    // Bytes may have arrived before there was a buffer to deliver them into.
    dataReady_.notify_all();
}

void FtdiLine::startWrite(const std::span<const std::byte>& data) {
    LOG(TRACE) << "";
    {
        std::lock_guard lock(lock_);
        if (writeSpan_) {
            LOG(WARNING) << "Ftdi line: tried to start writing while pending";
            return;
        }
        // Only the span is kept, so the caller's data must stay alive until the write callback or
        // until cancelWrite() returns.
        writeSpan_ = data;
    }
    // Cuts the I/O thread's idle sleep short.
    stateChanged_.notify_all();
}

void FtdiLine::cancelRead() {
    std::unique_lock lock(lock_);
    // On the callback thread itself there is no waiting: the flag is cleared only after the
    // callback returns, so a callback cancelling its own read would wait forever.
    readSpan_.reset();
    // The caller may free its buffer once this returns: wait for a delivery into it to end.
    if (std::this_thread::get_id() != callbackThread_.get_id())
        stateChanged_.wait(lock, [this] { return !delivering_; });
}

void FtdiLine::cancelWrite() {
    std::unique_lock lock(lock_);
    writeSpan_.reset();
    // The caller may free its data once this returns: wait for a write from it to end.
    if (std::this_thread::get_id() != ioThread_.get_id())
        stateChanged_.wait(lock, [this] { return !writing_; });
}

void FtdiLine::runIo() {
    std::chrono::milliseconds errorPause = kIdleSleep;
    byte_array chunk(kReadChunkSize);
    std::unique_lock lock(lock_);
    while (running_) {
        lock.unlock();
        writePending();
        const PollResult result = gatherReceived(chunk);
        // A bridge that has gone fails every call: back off instead of spinning until the line
        // is released.
        if (result == PollResult::Failed) {
            pause(errorPause);
            // Failures in a row pause for 10, 20, 40, 80, 160 and then 250 ms, where the doubled
            // 320 is capped. One pass without a failure goes back to 10.
            errorPause = std::min(errorPause * 2, kLongestErrorPause);
        } else {
            // After received bytes there is no pause, so a busy bridge is polled again at once.
            errorPause = kIdleSleep;
            if (result == PollResult::Idle)
                pause(kIdleSleep);
        }
        lock.lock();
    }
}

FtdiLine::PollResult FtdiLine::gatherReceived(std::span<std::byte> chunk) {
    PollResult result = PollResult::Idle;
    size_t filled = 0;
    while (filled < chunk.size()) {
        uint32_t waiting = 0;
        if (driver_->getQueueStatus(handle_, waiting) != FtdiDriver::Ok) {
            result = PollResult::Failed;
            break;
        }
        if (waiting == 0)
            break;
        const std::span<std::byte> free = chunk.subspan(filled);
        uint32_t count = 0;
        const bool readOk = driver_->read(handle_, free, count) == FtdiDriver::Ok;
        // The count is limited to the space offered, so filled never passes the end of the chunk.
        // Bytes counted by a failing read are kept too, and reach the ring below although the
        // result is Failed.
        filled += std::min<size_t>(count, free.size());
        if (!readOk) {
            LOG(WARNING) << "FTDI line: can't read";
            result = PollResult::Failed;
            break;
        }
        result = PollResult::Received;
        // A driver that reports bytes waiting and gives none: ask again in the next pass.
        if (count == 0)
            break;
    }
    if (filled > 0) {
        // Locked only now, so that starting or cancelling a request does not wait for the driver
        // reads above.
        std::lock_guard lock(lock_);
        // A full ring pushes its oldest bytes out: counted, so that the loss is seen.
        const size_t room = received_.capacity() - received_.size();
        if (filled > room) {
            // With 8388000 bytes in the ring of 8388608 there is room for 608, so a chunk of 1000
            // counts 392 as dropped.
            droppedBytes_ += filled - room;
            LOG(WARNING) << "FTDI line " << id_ << ": receive ring full, " << (filled - room) << " bytes dropped";
        }
        received_.insert(received_.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(filled));
        dataReady_.notify_all();
    }
    return result;
}

void FtdiLine::writePending() {
    std::span<const std::byte> data;
    {
        std::lock_guard lock(lock_);
        if (!writeSpan_)
            return;
        data = *writeSpan_;
        // Set in the same locked step that copies the span, so cancelWrite() either removes the
        // data before it is used or waits for the write to end.
        writing_ = true;
    }
    uint32_t written = 0;
    if (driver_->write(handle_, data, written) != FtdiDriver::Ok)
        LOG(WARNING) << "FTDI line: can't write";
    {
        std::lock_guard lock(lock_);
        writing_ = false;
        // A failed write counts as completed; a cancelled one is not reported.
        if (writeSpan_) {
            // The span is cleared before the completion is reported, so the write callback can
            // start the next write.
            writeSpan_.reset();
            ++completedWrites_;
        }
    }
    dataReady_.notify_all();
    stateChanged_.notify_all();
}

void FtdiLine::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(lock_);
    // A pending write ends the pause as well, even the longer one after failures, so new data does
    // not wait for it to run out.
    stateChanged_.wait_for(lock, duration, [this] { return !running_ || writeSpan_.has_value(); });
}

void FtdiLine::runCallbacks() {
    std::unique_lock lock(lock_);
    while (running_) {
        dataReady_.wait_for(lock, kCallbackWait, [this] {
            return !running_ || completedWrites_ > 0 || (readSpan_ && !received_.empty());
        });
        if (!running_)
            break;
        if (completedWrites_ > 0 && writeCallback_) {
            --completedWrites_;
            // Called through a copy, since setWriteCallback() may replace the member while the
            // lock is released.
            const WriteCallback callback = writeCallback_;
            lock.unlock();
            callback(id_);
            lock.lock();
        }
        // Tested again because the wait can time out, and because cancelRead() may have run during
        // the write callback.
        if (!readSpan_ || received_.empty())
            continue;
        const std::span<std::byte> target = *readSpan_;
        // With 5000 bytes waiting and a buffer of 4096, the first call gets 4096 and the next pass
        // delivers the other 904 into the same buffer. The read callback must therefore be done
        // with the bytes when it returns.
        const size_t n = std::min(target.size(), received_.size());
        std::copy_n(received_.begin(), n, target.begin());
        received_.erase_begin(n);
        if (!readCallback_)
            continue;
        const ReadCallback callback = readCallback_;
        const size_t left = received_.size();
        // Set before the lock is released, so a cancelRead() from another thread cannot return
        // while the callback still uses the buffer.
        delivering_ = true;
        lock.unlock();
        LOG(DEBUG) << "Ftdi, calling read callback, bytes in buffer: " << left;
        callback(id_, target.first(n));
        lock.lock();
        delivering_ = false;
        stateChanged_.notify_all();
    }
}
