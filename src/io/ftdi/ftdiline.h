#pragma once

#include "io/ftdi/ftdidriver.h"
#include "io/ioline.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// A line over one opened FTDI bridge. An I/O thread writes the pending data and polls the bridge
// for received bytes; a callback thread hands received bytes and write completions to the reactor.
// A read, once started, stays pending for the line's whole life: every received byte is delivered
// into that same buffer, all that has arrived since the last callback, at most its size per call.
class FtdiLine : public IoLine {
public:
    using Ptr = std::shared_ptr<FtdiLine>;

    static constexpr size_t kReceiveRingSize = 0x800000;
    // The most bytes taken from the bridge in one pass of the I/O thread (and one driver read), and
    // thus handed to the callback thread at once.
    static constexpr size_t kReadChunkSize = 65536;
    static constexpr uint32_t kReadTimeoutMs = 200;
    static constexpr uint32_t kWriteTimeoutMs = 200;
    static constexpr uint8_t kLatencyTimerMs = 3;
    static constexpr std::chrono::milliseconds kIdleSleep{10};
    // Longest pause of the I/O thread while the bridge keeps failing (a bridge that has gone).
    static constexpr std::chrono::milliseconds kLongestErrorPause{250};
    static constexpr std::chrono::milliseconds kCallbackWait{100};

    // Configures the opened bridge and starts both threads. The line closes the handle at the end.
    FtdiLine(const QString& id, FtdiDriver::Ptr driver, FtdiDriver::Handle handle);
    ~FtdiLine() override;

    bool isReadPending() const override;
    bool isWritePending() const override;
    void setReadCallback(ReadCallback callback) override;
    void setWriteCallback(WriteCallback callback) override;
    void startRead(const std::span<std::byte>& buffer) override;
    void startWrite(const std::span<const std::byte>& data) override;
    // Forgets the buffer; returns once the line no longer touches it.
    void cancelRead() override;
    // Forgets the data; returns once the line no longer touches it.
    void cancelWrite() override;
    QString id() const override { return id_; }
    // Received bytes pushed out of the full receive ring before the reactor took them.
    uint64_t droppedBytes() const override { return droppedBytes_.load(); }

private:
    void runIo();
    void runCallbacks();
    void writePending();
    enum class PollResult { Received, Idle, Failed };
    // Reads what the bridge has, driver read after driver read, until it has no more or `chunk`
    // is full, and puts it all into the ring at once.
    PollResult gatherReceived(std::span<std::byte> chunk);
    // Sleeps unless the line is being destroyed.
    void pause(std::chrono::milliseconds duration);

    const QString id_;
    const FtdiDriver::Ptr driver_;
    const FtdiDriver::Handle handle_;

    mutable std::mutex lock_;
    std::condition_variable dataReady_; // wakes the callback thread
    std::condition_variable stateChanged_; // stop, and the end of a write or a delivery
    bool running_ = true;
    ReadCallback readCallback_;
    WriteCallback writeCallback_;
    boost::circular_buffer<std::byte> received_{kReceiveRingSize};
    std::optional<std::span<std::byte>> readSpan_;
    std::optional<std::span<const std::byte>> writeSpan_;
    bool writing_ = false;    // the I/O thread is writing from writeSpan_
    bool delivering_ = false; // the callback thread is handing readSpan_ to the callback
    unsigned completedWrites_ = 0;
    std::atomic<uint64_t> droppedBytes_{0};

    std::thread ioThread_;
    std::thread callbackThread_;
};
