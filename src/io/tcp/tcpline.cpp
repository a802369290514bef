/*
 * Carries the bytes of one line over a TCP socket with Boost.Asio. A read or write is started
 * under the channel's lock and ends in a completion handler, which clears its pending flag and
 * passes the result to the registered callback. Failures of reads and writes meet in one place,
 * which closes the socket and signals the loss once. From then on a requested read is parked until
 * a connection attempt has succeeded and connectionRestored() is called. Handlers hold the shared
 * channel but only a weak reference to the line, so they can still run after the line is gone.
 */
#include "io/tcp/tcpline.h"

#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

struct TcpLine::Channel {
    Channel(const QString& id, boost::asio::io_context& context)
        : id(id), socket(context), readBuffer(kReadBufferSize), writeBuffer(kInitialWriteBufferSize) {}

    const QString id;
    // Serializes every use of the socket and guards the callbacks and the deferred read.
    std::mutex lock;
    boost::asio::ip::tcp::socket socket;
    ReadCallback readCallback;
    WriteCallback writeCallback;
    // A read was requested while the line was lost. readPending stays true meanwhile, so the read
    // counts as running although the socket has none.
    bool readDeferred = false;
    std::atomic<bool> readPending{false};
    std::atomic<bool> writePending{false};
    // lineError has been emitted since the last (re)connection; the socket is closed meanwhile.
    std::atomic<bool> errorReported{false};
    // Set before the destructor closes the socket; completions that see it end without a callback
    // or an error report.
    std::atomic<bool> closing{false};
    byte_array readBuffer;
    byte_array writeBuffer;
};

TcpLine::TcpLine(const QString& address, std::shared_ptr<boost::asio::io_context> context, TcpLinkTiming timing)
    : id_(address), timing_(timing), context_(std::move(context)), channel_(std::make_shared<Channel>(address, *context_)) {
    LOG(TRACE) << "TcpLine created: " << id_;
}

// Closing the socket makes its outstanding operations complete with an error, so `closing` has to
// be set first or they would be reported as a line failure. The throwing close() is caught because
// an exception must not leave a destructor.
TcpLine::~TcpLine() {
    channel_->closing = true;
    try {
        std::lock_guard lock(channel_->lock);
        if (channel_->socket.is_open())
            channel_->socket.close();
    } catch (const std::exception& e) {
        LOG(WARNING) << "TcpLine exception: " << e.what();
    }
    LOG(TRACE) << "TcpLine destroyed: " << id_;
}

bool TcpLine::isReadPending() const {
    return channel_->readPending;
}

bool TcpLine::isWritePending() const {
    return channel_->writePending;
}

bool TcpLine::isLost() const {
    return channel_->errorReported;
}

void TcpLine::setReadCallback(ReadCallback callback) {
    std::lock_guard lock(channel_->lock);
    channel_->readCallback = std::move(callback);
}

void TcpLine::setWriteCallback(WriteCallback callback) {
    std::lock_guard lock(channel_->lock);
    channel_->writeCallback = std::move(callback);
}

// The caller's span is not used: the bytes arrive in the channel's own buffer and are handed over
// through the read callback.
void TcpLine::startRead(const std::span<std::byte>&) {
    std::lock_guard lock(channel_->lock);
    if (channel_->readPending) {
        LOG(WARNING) << "TCP started reading when read is pending";
        return;
    }
    channel_->readPending = true;
    // A read on the closed socket of a lost line would fail at once, every time the reactor
    // retried it; it waits for the reconnection instead.
    if (channel_->errorReported) {
        channel_->readDeferred = true;
        return;
    }
    startSocketRead();
}

// Called with the channel's lock held.
void TcpLine::startSocketRead() {
    channel_->socket.async_read_some(boost::asio::buffer(channel_->readBuffer),
                                     [channel = channel_, line = weak_from_this()](const boost::system::error_code& error,
                                                                                   size_t size) {
                                         readDone(channel, line, error, size);
                                     });
}

void TcpLine::startWrite(const std::span<const std::byte>& data) {
    std::lock_guard lock(channel_->lock);
    // The buffer grows but never shrinks, so the length is passed to the write separately: after a
    // 5000-byte message, a 10-byte one sends 10 bytes and not the old rest. The copy lets the
    // caller reuse its data at once, but the buffer must stay untouched until this write has
    // completed.
    if (channel_->writeBuffer.size() < data.size())
        channel_->writeBuffer.resize(data.size());
    std::copy(data.begin(), data.end(), channel_->writeBuffer.begin());
    channel_->writePending = true;
    boost::asio::async_write(channel_->socket, boost::asio::buffer(channel_->writeBuffer.data(), data.size()),
                             [channel = channel_, line = weak_from_this()](const boost::system::error_code& error, size_t) {
                                 writeDone(channel, line, error);
                             });
}

// The socket's cancel() ends reads and writes alike, which is why both pending flags are cleared
// here and cancelWrite() can share this code. A parked read is dropped too, so a reconnection does
// not start it.
void TcpLine::cancelRead() {
    std::lock_guard lock(channel_->lock);
    channel_->readPending = false;
    channel_->writePending = false;
    channel_->readDeferred = false;
    boost::system::error_code ignored;
    channel_->socket.cancel(ignored);
}

void TcpLine::cancelWrite() {
    cancelRead();
}

void TcpLine::asyncConnect(const Endpoint& endpoint, ConnectHandler handler) {
    std::lock_guard lock(channel_->lock);
    boost::system::error_code ignored;
    if (channel_->socket.is_open())
        channel_->socket.close(ignored);
    // Both handlers run on the I/O thread: the flags need no lock.
    struct Attempt {
        bool ended = false;
        bool timedOut = false;
    };
    auto attempt = std::make_shared<Attempt>();
    auto timer = std::make_shared<boost::asio::steady_timer>(*context_, timing_.connectTimeout);
    timer->async_wait([channel = channel_, attempt](const boost::system::error_code& error) {
        // Cancelling the timer cannot recall a handler that is already queued. `ended` covers that
        // case: without it, a connection made just before the deadline would have its first
        // operations cancelled.
        if (error || attempt->ended)
            return;
        attempt->timedOut = true;
        std::lock_guard lock(channel->lock);
        boost::system::error_code ignored;
        channel->socket.cancel(ignored);
    });
    channel_->socket.async_connect(endpoint, [channel = channel_, timing = timing_, timer, attempt, handler = std::move(handler)](
                                                 const boost::system::error_code& error) {
        attempt->ended = true;
        timer->cancel();
        if (!error) {
            std::lock_guard lock(channel->lock);
            watchConnection(channel->socket, timing);
        }
        // An attempt cut off by the timer ends as an aborted operation, so it is translated to
        // timed_out for the caller. The lock is free again here, so the handler may call methods
        // that take it.
        handler(error && attempt->timedOut ? boost::system::error_code(boost::asio::error::timed_out) : error);
    });
}

// Keepalive probes test an idle connection, while the user timeout limits how long sent data may
// stay unacknowledged. The counts go to the kernel unconverted: seconds for idle and interval,
// milliseconds for the user timeout. The first option that fails skips the rest, and the
// connection is used anyway.
void TcpLine::watchConnection(boost::asio::ip::tcp::socket& socket, const TcpLinkTiming& timing) {
    const int fd = socket.native_handle();
    const int on = 1;
    const int idle = static_cast<int>(timing.keepAliveIdle.count());
    const int interval = static_cast<int>(timing.keepAliveInterval.count());
    const int probes = timing.keepAliveProbes;
    const unsigned userTimeout = static_cast<unsigned>(timing.userTimeout.count());
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout) != 0)
        LOG(WARNING) << "TCP keepalive could not be set: " << std::strerror(errno);
}

// The flag is cleared before the parked read starts, so that a failure of that read is reported as
// a new loss.
void TcpLine::connectionRestored() {
    std::lock_guard lock(channel_->lock);
    channel_->errorReported = false;
    if (channel_->readDeferred) {
        channel_->readDeferred = false;
        startSocketRead();
    }
}

void TcpLine::readDone(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line,
                       const boost::system::error_code& error, size_t size) {
    if (channel->closing) {
        channel->readPending = false;
        return;
    }
    if (error) {
        channel->readPending = false;
        LOG(WARNING) << "TCP read error: " << error.message();
        reportError(channel, line);
        return;
    }
    // The bytes leave the line's buffer before the read counts as done: the reactor may start
    // the next read into that buffer as soon as it sees no read pending.
    thread_local byte_array received(kReadBufferSize);
    const size_t n = std::min(size, received.size());
    std::copy_n(channel->readBuffer.begin(), n, received.begin());
    ReadCallback callback;
    {
        // The callback is copied under the lock and called without it, since the mutex is not
        // recursive and the callback may use the line. The span it gets is valid only during the
        // call: the next read completed on this thread overwrites it.
        std::lock_guard lock(channel->lock);
        callback = channel->readCallback;
    }
    channel->readPending = false;
    if (callback)
        callback(channel->id, std::span<const std::byte>(received.data(), n));
}

// async_write completes when all bytes are written or an error occurs, so there is no partial
// write to continue.
void TcpLine::writeDone(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line,
                        const boost::system::error_code& error) {
    channel->writePending = false;
    if (channel->closing)
        return;
    if (error) {
        LOG(WARNING) << "TCP write error: " << error.message();
        reportError(channel, line);
        return;
    }
    WriteCallback callback;
    {
        std::lock_guard lock(channel->lock);
        callback = channel->writeCallback;
    }
    if (callback)
        callback(channel->id);
}

void TcpLine::reportUnresponsive() {
    if (channel_->closing)
        return;
    LOG(WARNING) << "TCP line does not answer, reconnecting: " << id_;
    reportError(channel_, weak_from_this());
}

void TcpLine::reportError(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line) {
    // When a read and a write fail together, the first one to set the flag reports and the other
    // returns. Operations aborted by the close below also stop here.
    if (channel->errorReported.exchange(true))
        return;
    {
        std::lock_guard lock(channel->lock);
        boost::system::error_code ignored;
        channel->socket.close(ignored);
    }
    // Emitted after the lock is released, so that a directly connected slot can call the line.
    if (auto self = line.lock())
        self->lineError();
}
