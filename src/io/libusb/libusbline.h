#pragma once

#include "io/ioline.h"

#include <libusb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// A line over one opened USB recorder: asynchronous bulk transfers on interface 0, reads on
// endpoint 0x81 and writes on endpoint 0x02. Completions arrive on the thread that handles the
// context's libusb events (the line service's thread). The line never reports a lost connection:
// once the device is gone it starts no more transfers and waits to be disconnected.
// A started read keeps several transfers queued on the IN endpoint, each into a buffer of the
// line's own, so that the device never waits for the host between two transfers: each completion
// is reported and its transfer submitted again at once. The read stays pending until it is
// cancelled, the device has gone or no transfer is left out.
class LibusbLine : public IoLine {
public:
    using Ptr = std::shared_ptr<LibusbLine>;

    static constexpr int kInterface = 0;
    static constexpr unsigned char kReadEndpoint = 0x81;
    static constexpr unsigned char kWriteEndpoint = 0x02;
    static constexpr unsigned int kTransferTimeoutMs = 3000;
    // One read transfer: what the kernel takes as one bulk request; a larger one would be split.
    static constexpr size_t kReadTransferSize = 16384;
    // Read transfers kept queued while the line reads.
    static constexpr size_t kReadsInFlight = 4;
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
    // Both return once the cancelled transfers have come back (or after kCancelWait), so that the
    // caller may release its buffer.
    void cancelRead() override;
    void cancelWrite() override;
    QString id() const override { return id_; }

    bool isDeviceGone() const { return deviceGone_.load(); }

private:
    static void LIBUSB_CALL readDone(libusb_transfer* transfer);
    static void LIBUSB_CALL writeDone(libusb_transfer* transfer);
    struct ReadSlot;
    void notifyRead(ReadSlot& slot);
    void notifyWrite(libusb_transfer* transfer);
    // Fills and submits the slot's transfer for the current read. Lock held.
    bool submitRead(ReadSlot& slot);
    bool anyReadInFlight() const;
    // Handles libusb events until `cameBack` holds or the wait ends; the lock is held on entry
    // and on return.
    void awaitReturn(std::unique_lock<std::mutex>& lock, const std::function<bool()>& cameBack);

    const QString id_;
    const std::shared_ptr<libusb_context> context_;
    libusb_device_handle* const handle_;

    struct ReadSlot {
        LibusbLine* line = nullptr;
        libusb_transfer* transfer = nullptr;
        std::array<unsigned char, kReadTransferSize> buffer{};
        bool inFlight = false;   // submitted to libusb and not yet come back
        unsigned generation = 0; // the read it was submitted for
    };
    std::array<ReadSlot, kReadsInFlight> reads_;

    mutable std::mutex lock_;
    std::atomic<bool> readPending_{false};
    // Tells the transfers of a cancelled read, which are not reported, from those of the next.
    unsigned readGeneration_ = 0;
    libusb_transfer* writeTransfer_ = nullptr;
    bool writeInFlight_ = false;
    std::atomic<bool> deviceGone_{false};
    ReadCallback readCallback_;
    WriteCallback writeCallback_;
};
