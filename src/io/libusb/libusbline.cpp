#include "io/libusb/libusbline.h"

#include "common/bytes.h"
#include "log.h"

#include <algorithm>

#include <fmt/format.h>

#include <new>
#include <stdexcept>

namespace {

// A transfer filled on one thread comes back to the event-handling thread through the device
// node (the reaped request carries it), an ordering that ThreadSanitizer cannot see: say so.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void handOver(libusb_transfer* transfer) { __tsan_release(transfer); }
void takeBack(libusb_transfer* transfer) { __tsan_acquire(transfer); }
#else
void handOver(libusb_transfer*) {}
void takeBack(libusb_transfer*) {}
#endif

} // namespace

LibusbLine::LibusbLine(const QString& id, std::shared_ptr<libusb_context> context, libusb_device_handle* handle)
    : id_(id), context_(std::move(context)), handle_(handle) {
    const auto freeTransfers = [this] {
        for (ReadSlot& slot : reads_)
            libusb_free_transfer(slot.transfer);
    };
    bool allocated = true;
    for (ReadSlot& slot : reads_) {
        slot.line = this;
        slot.transfer = libusb_alloc_transfer(0);
        allocated = allocated && slot.transfer != nullptr;
    }
    if (!allocated) {
        freeTransfers();
        libusb_close(handle_);
        throw std::bad_alloc();
    }
    const int rc = libusb_claim_interface(handle_, kInterface);
    if (rc != 0) {
        freeTransfers();
        libusb_close(handle_);
        throw std::runtime_error(fmt::format("Unable to claim interface: {}", rc));
    }
}

LibusbLine::~LibusbLine() {
    LOG(TRACE) << "";
    cancelRead();
    cancelWrite();
    {
        std::lock_guard lock(lock_);
        // A transfer that never came back still refers to its buffer and to this line: leave it be.
        for (ReadSlot& slot : reads_) {
            if (!slot.inFlight)
                libusb_free_transfer(slot.transfer);
        }
    }
    libusb_release_interface(handle_, kInterface);
    libusb_close(handle_);
}

bool LibusbLine::isReadPending() const { return readPending_.load(); }

bool LibusbLine::isWritePending() const {
    std::lock_guard lock(lock_);
    return writeTransfer_ != nullptr;
}

void LibusbLine::setReadCallback(ReadCallback callback) {
    std::lock_guard lock(lock_);
    readCallback_ = std::move(callback);
}

void LibusbLine::setWriteCallback(WriteCallback callback) {
    std::lock_guard lock(lock_);
    writeCallback_ = std::move(callback);
}

void LibusbLine::startRead(const std::span<std::byte>&) {
    // The line reads into buffers of its own: it keeps them queued for longer than one read of
    // the caller, and the caller's read callback copies what is reported.
    if (deviceGone_)
        return;
    LOG(TRACE) << "LibusbLine::startRead";
    std::lock_guard lock(lock_);
    if (readPending_) {
        LOG(WARNING) << "Unable to start read: another transfer is in progress (Line: " << id_ << ")";
        return;
    }
    // Stays marked pending even when a submission fails: later reads are refused until the line
    // is cancelled.
    readPending_ = true;
    for (ReadSlot& slot : reads_) {
        if (!slot.inFlight && !submitRead(slot))
            break;
    }
}

bool LibusbLine::submitRead(ReadSlot& slot) {
    libusb_fill_bulk_transfer(slot.transfer, handle_, kReadEndpoint, slot.buffer.data(), int(slot.buffer.size()),
                              &LibusbLine::readDone, &slot, kTransferTimeoutMs);
    slot.generation = readGeneration_;
    handOver(slot.transfer);
    const int rc = libusb_submit_transfer(slot.transfer);
    if (rc != 0) {
        LOG(WARNING) << "Unable to submit read transfer: " << rc;
        return false;
    }
    slot.inFlight = true;
    return true;
}

bool LibusbLine::anyReadInFlight() const {
    return std::any_of(reads_.begin(), reads_.end(), [](const ReadSlot& slot) { return slot.inFlight; });
}

void LibusbLine::startWrite(const std::span<const std::byte>& data) {
    if (deviceGone_)
        return;
    LOG(TRACE) << "LibusbLine::startWrite ";
    std::lock_guard lock(lock_);
    if (writeTransfer_ != nullptr) {
        LOG(WARNING) << "Unable to start write: another transfer is in progress (Line: " << id_ << ")";
        return;
    }
    writeTransfer_ = libusb_alloc_transfer(0);
    if (writeTransfer_ == nullptr) {
        LOG(WARNING) << "Unable to allocate write transfer";
        return;
    }
    // libusb does not write to an OUT buffer: the caller's data is sent without a copy.
    libusb_fill_bulk_transfer(writeTransfer_, handle_, kWriteEndpoint,
                              reinterpret_cast<unsigned char*>(const_cast<std::byte*>(data.data())), int(data.size()),
                              &LibusbLine::writeDone, this, kTransferTimeoutMs);
    handOver(writeTransfer_);
    const int rc = libusb_submit_transfer(writeTransfer_);
    if (rc != 0) {
        // Keeps its transfer: later writes are refused until the line is cancelled.
        LOG(WARNING) << "Unable to submit write transfer: " << rc;
        return;
    }
    writeInFlight_ = true;
}

void LibusbLine::cancelRead() {
    std::unique_lock lock(lock_);
    readPending_ = false;
    ++readGeneration_;
    // Also after the read has ended on its own (the device has gone): its last transfers may
    // still be out.
    if (!anyReadInFlight())
        return;
    for (ReadSlot& slot : reads_) {
        if (slot.inFlight)
            libusb_cancel_transfer(slot.transfer);
    }
    awaitReturn(lock, [this] { return !anyReadInFlight(); });
}

void LibusbLine::cancelWrite() {
    std::unique_lock lock(lock_);
    if (writeTransfer_ == nullptr)
        return;
    libusb_transfer* transfer = std::exchange(writeTransfer_, nullptr);
    if (!writeInFlight_) {
        libusb_free_transfer(transfer);
        return;
    }
    // Freed by its completion.
    libusb_cancel_transfer(transfer);
    awaitReturn(lock, [this] { return !writeInFlight_; });
}

void LibusbLine::awaitReturn(std::unique_lock<std::mutex>& lock, const std::function<bool()>& cameBack) {
    // The caller may free the buffer once this returns, so the transfer must have come back. Its
    // completion needs libusb's event handling: take part in it rather than rely on another thread.
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    while (!cameBack() && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        timeval step{0, 20000};
        libusb_handle_events_timeout_completed(context_.get(), &step, nullptr);
        lock.lock();
    }
    if (!cameBack())
        LOG(WARNING) << "LibusbLine: cancelled transfer did not come back (Line: " << id_ << ")";
}

void LIBUSB_CALL LibusbLine::readDone(libusb_transfer* transfer) {
    takeBack(transfer);
    auto* slot = static_cast<ReadSlot*>(transfer->user_data);
    slot->line->notifyRead(*slot);
}

void LIBUSB_CALL LibusbLine::writeDone(libusb_transfer* transfer) {
    takeBack(transfer);
    static_cast<LibusbLine*>(transfer->user_data)->notifyWrite(transfer);
}

void LibusbLine::notifyRead(ReadSlot& slot) {
    const libusb_transfer* transfer = slot.transfer;
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        deviceGone_ = true;
    ReadCallback callback;
    byte_array data;
    {
        std::lock_guard lock(lock_);
        slot.inFlight = false;
        // A cancelled read is not reported: its owner has given up on it.
        if (!readPending_ || slot.generation != readGeneration_) {
            // Came back late from a cancelled read while the next one is under way: join it.
            if (readPending_ && !deviceGone_)
                submitRead(slot);
            return;
        }
        // Taken before the buffer goes out again.
        if (readCallback_) {
            callback = readCallback_;
            const auto* bytes = reinterpret_cast<const std::byte*>(transfer->buffer);
            data.assign(bytes, bytes + transfer->actual_length);
        }
        // Arrival order is the order of submission on the endpoint, and the bytes are reported
        // in completion order: submitting again at once keeps both.
        const bool keepsReading = transfer->status == LIBUSB_TRANSFER_COMPLETED ||
                                  transfer->status == LIBUSB_TRANSFER_TIMED_OUT;
        if (keepsReading && !deviceGone_)
            submitRead(slot);
        // Once no transfer is left out (the device has gone, the endpoint failed), the read has
        // ended, and the owner may start the next one.
        if (deviceGone_ || !anyReadInFlight())
            readPending_ = false;
    }
    if (callback) {
        LOG(TRACE) << "LibusbLine::notifyRead: " << data.size();
        callback(id_, data);
    }
}

void LibusbLine::notifyWrite(libusb_transfer* transfer) {
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        deviceGone_ = true;
    WriteCallback callback;
    const int length = transfer->actual_length;
    {
        std::lock_guard lock(lock_);
        writeInFlight_ = false;
        // A failed or timed-out write is reported like a successful one; a cancelled one is not.
        if (writeTransfer_ == transfer) {
            writeTransfer_ = nullptr;
            callback = writeCallback_;
        }
        libusb_free_transfer(transfer);
    }
    if (callback) {
        LOG(TRACE) << "LibusbLine::notifyWrite: " << length;
        callback(id_);
    }
}
