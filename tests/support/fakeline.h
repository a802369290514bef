#pragma once

#include "io/ioline.h"
#include "io/mmxp/mmxpparser.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// In-memory line for reactor tests. Completions are reported from the line's own thread, as real
// lines do. Bytes given to `deliver` complete the pending read (or wait for the next one); every
// written frame is recorded, and an optional responder answers each request.
class FakeLine : public IoLine {
public:
    using Responder = std::function<std::vector<byte_array>(const MmxpPacket& request)>;

    explicit FakeLine(QString id);
    ~FakeLine() override;

    bool isReadPending() const override;
    bool isWritePending() const override;
    void setReadCallback(ReadCallback callback) override;
    void setWriteCallback(WriteCallback callback) override;
    void startRead(const std::span<std::byte>& buffer) override;
    void startWrite(const std::span<const std::byte>& data) override;
    void cancelRead() override;
    void cancelWrite() override;
    QString id() const override { return id_; }
    void reportUnresponsive() override;
    // How often the reactor reported the recorder unresponsive.
    int unresponsiveReports() const;

    // Bytes "received" from the recorder.
    void deliver(const byte_array& bytes);
    void deliver(const MmxpPacket& packet) { deliver(packet.serialize()); }
    void setResponder(Responder responder);
    // While held, writes stay pending; releasing completes them.
    void holdWrites(bool hold);

    // The requests written so far, parsed.
    std::vector<MmxpPacket> requests() const;
    // Waits until at least n requests have been written.
    bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void post(std::function<void()> job);
    void run();
    void completeRead();
    void completeWrite();

    const QString id_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;

    ReadCallback readCallback_;
    WriteCallback writeCallback_;
    bool readPending_ = false;
    bool writePending_ = false;
    bool holdWrites_ = false;
    int unresponsiveReports_ = 0;
    std::span<std::byte> readBuffer_;
    byte_array incoming_;
    byte_array pendingWrite_;
    byte_array written_;
    Responder responder_;

    std::thread thread_;
};
