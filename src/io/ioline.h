#pragma once

#include <QString>
#include <boost/signals2/signal.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// A byte line to one recorder (TCP, libusb or FTDI), driven by a reactor.
// Completions are reported on a thread of the line's own, never inside startRead or startWrite.
// A caller starts no write while a write is pending and no read while a read is pending, and keeps
// the buffers it passes valid until the operation completes or is cancelled.
class IoLine {
public:
    using Ptr = std::shared_ptr<IoLine>;
    using ReadCallback = std::function<void(const QString& lineId, const std::span<const std::byte>& data)>;
    using WriteCallback = std::function<void(const QString& lineId)>;

    virtual ~IoLine() = default;
    virtual bool isReadPending() const = 0;
    virtual bool isWritePending() const = 0;
    virtual void setReadCallback(ReadCallback callback) = 0;
    virtual void setWriteCallback(WriteCallback callback) = 0;
    virtual void startRead(const std::span<std::byte>& buffer) = 0;
    virtual void startWrite(const std::span<const std::byte>& data) = 0;
    virtual void cancelRead() = 0;
    virtual void cancelWrite() = 0;
    // The line's address, its identity everywhere.
    virtual QString id() const = 0;
    // The recorder has left several exchanges in a row unanswered: a line that can reconnect
    // (TCP) drops its connection and reconnects, as if it had broken. Called on the reactor's thread.
    virtual void reportUnresponsive() {}
    // Received bytes the line had to drop for want of room, so far.
    virtual uint64_t droppedBytes() const { return 0; }

    // Emitted when an I/O error shows the connection broken.
    boost::signals2::signal<void()> lineError;
};
