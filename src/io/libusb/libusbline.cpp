#include "io/libusb/libusbline.h"

#include "common/bytes.h"
#include "log.h"

#include <algorithm>

#include <fmt/format.h>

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
    : id_(id), context_(std::move(context)), handle_(handle), readTransfer_(libusb_alloc_transfer(0)) {
    const int rc = libusb_claim_interface(handle_, kInterface);
    if (rc != 0) {
        libusb_free_transfer(readTransfer_);
        libusb_close(handle_);
        throw std::runtime_error(fmt::format("Unable to claim interface: {}", rc));
    }
}

LibusbLine::~LibusbLine() {
    LOG(TRACE) << "";
    cancelRead();
    cancelWrite();
    bool readStillOut = false;
    {
        std::lock_guard lock(lock_);
        readStillOut = readInFlight_;
    }
    // A transfer that never came back still refers to its buffer and to this line: leave it be.
    if (!readStillOut)
        libusb_free_transfer(readTransfer_);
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

void LibusbLine::startRead(const std::span<std::byte>& buffer) {
    if (deviceGone_)
        return;
    LOG(TRACE) << "LibusbLine::startRead";
    std::lock_guard lock(lock_);
    if (readPending_) {
        LOG(WARNING) << "Unable to start read: another transfer is in progress (Line: " << id_ << ")";
        return;
    }
    readPending_ = true;
    libusb_fill_bulk_transfer(readTransfer_, handle_, kReadEndpoint, reinterpret_cast<unsigned char*>(buffer.data()),
                              int(std::min(buffer.size(), kLargestRead)), &LibusbLine::readDone, this, kTransferTimeoutMs);
    handOver(readTransfer_);
    const int rc = libusb_submit_transfer(readTransfer_);
    if (rc != 0) {
        // Stays marked pending: later reads are refused until the line is cancelled.
        LOG(WARNING) << "Unable to submit read transfer: " << rc;
        return;
    }
    readInFlight_ = true;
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
    if (!readPending_)
        return;
    readPending_ = false;
    if (readInFlight_) {
        libusb_cancel_transfer(readTransfer_);
        awaitReturn(lock, readInFlight_);
    }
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
    awaitReturn(lock, writeInFlight_);
}

void LibusbLine::awaitReturn(std::unique_lock<std::mutex>& lock, const bool& inFlight) {
    // The caller may free the buffer once this returns, so the transfer must have come back. Its
    // completion needs libusb's event handling: take part in it rather than rely on another thread.
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    while (inFlight && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        timeval step{0, 20000};
        libusb_handle_events_timeout_completed(context_.get(), &step, nullptr);
        lock.lock();
    }
    if (inFlight)
        LOG(WARNING) << "LibusbLine: cancelled transfer did not come back (Line: " << id_ << ")";
}

void LIBUSB_CALL LibusbLine::readDone(libusb_transfer* transfer) {
    takeBack(transfer);
    static_cast<LibusbLine*>(transfer->user_data)->notifyRead(transfer);
}

void LIBUSB_CALL LibusbLine::writeDone(libusb_transfer* transfer) {
    takeBack(transfer);
    static_cast<LibusbLine*>(transfer->user_data)->notifyWrite(transfer);
}

void LibusbLine::notifyRead(libusb_transfer* transfer) {
    if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
        deviceGone_ = true;
    ReadCallback callback;
    byte_array data;
    {
        std::lock_guard lock(lock_);
        readInFlight_ = false;
        // A cancelled read is not reported: its owner has given up on it.
        const bool cancelled = !readPending_;
        readPending_ = false;
        if (!cancelled && readCallback_) {
            callback = readCallback_;
            const auto* bytes = reinterpret_cast<const std::byte*>(transfer->buffer);
            data.assign(bytes, bytes + transfer->actual_length);
        }
    }
    if (callback) {
        LOG(TRACE) << "LibusbLine::notifyRead: " << transfer->actual_length;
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
