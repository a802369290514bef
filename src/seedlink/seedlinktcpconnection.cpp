/*
 * Runs one client's socket with a loop of reads and a loop of writes. Bytes read go through the
 * line splitter into the session, whose answers gather in pending_; send() moves them to writing_,
 * and its completion calls send() again, which pulls packets once no answers wait. While a write
 * is out, wake() only checks whether the client fell behind. Callbacks hold a shared pointer to
 * the connection, so they may run after closed_ is set and check it first.
 */
#include "seedlink/seedlinktcpconnection.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <boost/asio/write.hpp>
#include <cstring>

namespace asio = boost::asio;

namespace {

constexpr size_t kWriteChunk = 64 * 1024;
// Answers a client leaves unread (INFO after INFO) beyond this end its connection.
constexpr size_t kMaxPending = 4 * 1024 * 1024;

bool startsHttpRequest(std::string_view bytes) {
    for (const char* verb : {"GET ", "OPTIONS ", "HEAD ", "POST ", "PUT ", "DELETE ", "TRACE ", "CONNECT "})
        if (bytes.substr(0, std::strlen(verb)) == verb)
            return true;
    return false;
}

} // namespace

SeedLinkTcpConnection::SeedLinkTcpConnection(asio::ip::tcp::socket socket, SeedLinkContext& context)
    : socket_(std::move(socket)),
      context_(context),
      session_(context.store, context.info, context.connections, context.users),
      timer_(socket_.get_executor()) {
    boost::system::error_code ec;
    // A client may have gone already; with the error code this gives "?" and port 0 instead of
    // throwing.
    const auto remote = socket_.remote_endpoint(ec);
    info_.host = ec ? "?" : remote.address().to_string();
    info_.port = ec ? 0 : remote.port();
    info_.serverPort = context.serverPort;
    info_.transport = "SeedLink";
    info_.connectedNs = seedlinktime::now();
}

void SeedLinkTcpConnection::start() {
    LOG(INFO) << "SeedLink: client " << info_.host << ":" << info_.port << " connected";
    armTimer();
    read();
}

void SeedLinkTcpConnection::armTimer() {
    timer_.expires_after(context_.handshakeTimeout);
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and does
    // nothing. The streaming test covers a handler that was already queued when the timer was
    // cancelled.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && !self->session_.streaming())
            self->finish("sent no command for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

void SeedLinkTcpConnection::read() {
    socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec == asio::error::eof ? "closed by the client" : ec.message());
            return;
        }
        self->received(std::string_view(self->readBuffer_.data(), n));
    });
}

void SeedLinkTcpConnection::received(std::string_view bytes) {
    if (firstBytes_) {
        firstBytes_ = false;
        if (startsHttpRequest(bytes) && bytes.substr(0, 4) == "GET " && context_.upgrade) {
            timer_.cancel();
            // Marks this object finished before the socket leaves it, so a later wake() or close()
            // does nothing. The bytes already read go along, as they can't be read from the socket
            // again.
            closed_ = true;
            context_.upgrade(this, std::move(socket_), std::string(bytes));
            return;
        }
    }
    for (const auto& line : splitter_.push(bytes))
        session_.handleLine(line);
    // Until streaming starts, whatever arrives restarts the full timeout, so it limits silence,
    // not the length of the handshake.
    if (!session_.streaming())
        armTimer();
    else
        timer_.cancel();
    for (auto& output : session_.takeOutputs())
        pending_ += output.bytes;
    if (pending_.size() > kMaxPending) {
        finish("does not read its answers");
        return;
    }
    send();
    if (!closed_)
        read();
}

void SeedLinkTcpConnection::wake() {
    if (closed_)
        return;
    if (!writeInFlight_)
        send();
    else if (session_.fellBehind())
        // Its write is stuck in a client that reads nothing: nothing it asked for is held any more.
        finish(session_.closeReason());
}

void SeedLinkTcpConnection::send() {
    if (closed_ || writeInFlight_)
        return;
    // Answers go out before more packets are pulled, and a pull is limited to about 64 KiB.
    if (pending_.empty() && session_.pullPackets(kWriteChunk))
        for (auto& output : session_.takeOutputs())
            pending_ += output.bytes;
    if (pending_.empty()) {
        // A closing session ends the connection only here, with nothing left to write, so its last
        // answers still go out.
        if (session_.closing())
            finish(session_.closeReason());
        return;
    }
    // The write refers to writing_ without copying it, so it must stay unchanged until the handler
    // runs; new answers collect in pending_ meanwhile.
    writing_ = std::move(pending_);
    pending_.clear();
    writeInFlight_ = true;
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
        self->writeInFlight_ = false;
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec.message());
            return;
        }
        self->send();
    });
}

void SeedLinkTcpConnection::finish(const std::string& reason) {
    if (closed_)
        return;
    // Set first, so handlers ended by closing the socket, and calls made back from
    // context_.closed, return at once.
    closed_ = true;
    logSeedLinkDisconnect("", info_, reason);
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    if (context_.closed)
        context_.closed(this);
}

void SeedLinkTcpConnection::close() { finish("server stopping"); }

SeedLinkConnectionInfo SeedLinkTcpConnection::describe() const {
    SeedLinkConnectionInfo info = info_;
    session_.describe(info);
    return info;
}
