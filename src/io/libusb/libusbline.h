#pragma once

#include "io/ioline.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// A line over one opened USB recorder: asynchronous bulk transfers on interface 0, reads on
// endpoint 0x81 and writes on endpoint 0x02. Completions arrive on the thread that handles the
// context's libusb events (the line service's thread). The line never reports a lost connection:
// once the device is gone it starts no more transfers and waits to be disconnected.
class LibusbLine : public IoLine {
public:
    using Ptr = std::shared_ptr<LibusbLine>;

    static constexpr int kInterface = 0;
    static constexpr unsigned char kReadEndpoint = 0x81;
    static constexpr unsigned char kWriteEndpoint = 0x02;
    static constexpr unsigned int kTransferTimeoutMs = 3000;
    // The largest read: what the kernel takes as one bulk request; a larger one would be split.
    static constexpr size_t kLargestRead = 16384;
    // How long cancelling waits for a cancelled transfer to come back.
    static constexpr std::chrono::milliseconds kCancelWait{1000};

    // Takes over the opened handle and claims interface 0; throws std::runtime_error when the
    // interface cannot be claimed (the handle is then closed).
    // The line shares the context so that it stays usable for as long as the line lives.
    LibusbLine(const QString& id, std::shared_ptr<libusb_context> context, libusb_device_handle* handle);
    ~LibusbLine() override;

    bool isReadPending() const override;
    bool isWritePending() const override;
    void setReadCallback(ReadCallback callback) override;
    void setWriteCallback(WriteCallback callback) override;
    void startRead(const std::span<std::byte>& buffer) override;
    void startWrite(const std::span<const std::byte>& data) override;
    // Both return once the cancelled transfer has come back (or after kCancelWait), so that the
    // caller may release its buffer.
    void cancelRead() override;
    void cancelWrite() override;
    QString id() const override { return id_; }

    bool isDeviceGone() const { return deviceGone_.load(); }

private:
    static void LIBUSB_CALL readDone(libusb_transfer* transfer);
    static void LIBUSB_CALL writeDone(libusb_transfer* transfer);
    void notifyRead(libusb_transfer* transfer);
    void notifyWrite(libusb_transfer* transfer);
    // Handles libusb events until the flag is cleared or the wait ends; the lock is held on entry
    // and on return.
    void awaitReturn(std::unique_lock<std::mutex>& lock, const bool& inFlight);

    const QString id_;
    const std::shared_ptr<libusb_context> context_;
    libusb_device_handle* const handle_;
    libusb_transfer* const readTransfer_;

    mutable std::mutex lock_;
    std::atomic<bool> readPending_{false};
    bool readInFlight_ = false;  // submitted to libusb and not yet come back
    libusb_transfer* writeTransfer_ = nullptr;
    bool writeInFlight_ = false;
    std::atomic<bool> deviceGone_{false};
    ReadCallback readCallback_;
    WriteCallback writeCallback_;
};
