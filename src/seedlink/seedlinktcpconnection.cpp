/*
 * Carries one client's SeedLink session over a TCP or TLS socket. Bytes read are cut into command
 * lines for the session, whose answers gather in pending_; send() moves them to writing_, one
 * write at a time, and pulls packets when no answers wait. A finished write calls send() again,
 * then resumes commands held back by full output. Handlers hold a shared pointer to the
 * connection, and closed_, set by finish() or by an HTTP upgrade, turns late ones into no-ops.
 */
#include "seedlink/seedlinktcpconnection.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

namespace asio = boost::asio;

namespace {

// Target size for one pull of packets, which bounds what a slow client holds in flight. Answers to
// commands are written whole, whatever their size.
constexpr size_t kWriteChunk = 64 * 1024;

bool startsHttpRequest(std::string_view bytes) {
    for (const char* verb : {"GET ", "OPTIONS ", "HEAD ", "POST ", "PUT ", "DELETE ", "TRACE ", "CONNECT "})
        if (bytes.substr(0, std::strlen(verb)) == verb)
            return true;
    return false;
}

} // namespace

template <class Stream>
SeedLinkTcpConnectionOver<Stream>::SeedLinkTcpConnectionOver(Stream socket, SeedLinkContext& context)
    : socket_(std::move(socket)),
      context_(context),
      session_(context.store, context.info, context.connections, context.users),
      timer_(socket_.get_executor()),
      stallTimer_(socket_.get_executor()) {
    boost::system::error_code ec;
    // With an error code, a peer that is already gone gives host "?" and port 0 here instead of an
    // exception.
    const auto remote = boost::beast::get_lowest_layer(socket_).remote_endpoint(ec);
    info_.host = ec ? "?" : remote.address().to_string();
    info_.port = ec ? 0 : remote.port();
    info_.serverPort = kSecure ? context.tlsPort : context.serverPort;
    info_.transport = kSecure ? "SeedLink TLS" : "SeedLink";
    info_.connectedNs = seedlinktime::now();
    session_.setPeer(context.peer(info_.host, info_.port, kSecure));
}

// Separate from the constructor because both calls use shared_from_this(), which needs a
// shared_ptr to own the object already.
template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::start() {
    LOG(INFO) << "SeedLink: client " << info_.host << ":" << info_.port << " connected" << (kSecure ? " over TLS" : "");
    armTimer();
    read();
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::armTimer() {
    timer_.expires_after(context_.handshakeTimeout);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
        // Setting a new expiry or cancelling ends the old wait with an error, hence the ec check.
        // streaming() covers an expiry already queued when the handshake ended.
        if (!ec && !self->session_.streaming())
            self->finish("sent no command for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::armStallTimer() {
    stallTimer_.expires_after(context_.handshakeTimeout);
    // The write's number is captured because an expiry may already be queued when that write
    // completes and the next begins: a timer set for write 7 must not end the connection during
    // write 8.
    stallTimer_.async_wait([self = this->shared_from_this(), write = writes_](const boost::system::error_code& ec) {
        if (!ec && self->writeInFlight_ && self->writes_ == write)
            self->finish("read nothing of what was sent for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::read() {
    if (closed_ || reading_)
        return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(readBuffer_), [self = this->shared_from_this()](const boost::system::error_code& ec, size_t n) {
        self->reading_ = false;
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec == asio::error::eof ? "closed by the client" : ec.message());
            return;
        }
        self->received(std::string_view(self->readBuffer_.data(), n));
    });
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::received(std::string_view bytes) {
    if (firstBytes_) {
        firstBytes_ = false;
        if (startsHttpRequest(bytes) && bytes.substr(0, 4) == "GET " && context_.upgrade) {
            timer_.cancel();
            // Set before the socket is moved away, so no later handler touches it. The bytes
            // already read go along as a copy, since the new owner cannot read them from the
            // socket again.
            closed_ = true;
            if constexpr (kSecure)
                context_.upgradeTls(this, std::move(socket_), std::string(bytes));
            else
                context_.upgrade(this, std::move(socket_), std::string(bytes));
            return;
        }
    }
    unhandled_ = bytes;
    handleCommands();
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::handleCommands() {
    bool handledAny = false;
    // The limit is checked before each piece, so output may pass it by one command's answers.
    // "HELLO\r\nEND\r" goes in as "HELLO\r", "\n" and "END\r"; a piece without a line end is
    // passed on as it is.
    while (!unhandled_.empty() && !closed_ && outputHeld() < SeedLinkContext::kMaxPendingOutput) {
        // Up to and with the next line end: one command, and its answers, at a time.
        const size_t end = unhandled_.find_first_of("\r\n");
        const size_t take = end == std::string_view::npos ? unhandled_.size() : end + 1;
        for (const auto& line : splitter_.push(unhandled_.substr(0, take))) {
            session_.handleLine(line);
            handledAny = true;
        }
        unhandled_.remove_prefix(take);
        for (auto& output : session_.takeOutputs())
            pending_ += output.bytes;
    }
    if (handledAny) {
        // Only a whole command counts as a sign of life: a byte now and then keeps no slot.
        if (!session_.streaming())
            armTimer();
        else
            timer_.cancel();
    }
    send();
    // unhandled_ is a view into readBuffer_, so a new read before it is empty would overwrite
    // commands still waiting. Until then the client's further bytes stay in the socket.
    if (!closed_ && unhandled_.empty())
        read();
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::wake() {
    if (closed_)
        return;
    // With a write in flight nothing needs sending here, as its completion calls send().
    if (!writeInFlight_)
        send();
    else if (session_.fellBehind())
        // Its write is stuck in a client that reads nothing: nothing it asked for is held any more.
        finish(session_.closeReason());
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::send() {
    if (closed_ || writeInFlight_)
        return;
    if (pending_.empty() && session_.pullPackets(kWriteChunk))
        for (auto& output : session_.takeOutputs())
            pending_ += output.bytes;
    if (pending_.empty()) {
        // Reached only with nothing left to write, so a closing session still gets its last
        // answers out.
        if (session_.closing()) {
            finish(session_.closeReason());
        } else if (session_.moreToScan() && !turnPosted_) {
            // Its turn ended without a packet to send: the others go first, then it reads on.
            turnPosted_ = true;
            asio::post(socket_.get_executor(), [self = this->shared_from_this()] {
                self->turnPosted_ = false;
                self->send();
            });
        }
        return;
    }
    // The buffer handed to async_write must stay unchanged until it completes, so new answers
    // collect in a fresh pending_ meanwhile.
    writing_ = std::move(pending_);
    pending_ = std::string();
    writeInFlight_ = true;
    ++writes_;
    if (session_.streaming())
        armStallTimer();
    asio::async_write(socket_, asio::buffer(writing_), [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
        self->writeInFlight_ = false;
        self->writing_ = std::string();
        self->stallTimer_.cancel();
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec.message());
            return;
        }
        self->send();
        // Room again for the commands waiting behind the answers.
        if (!self->unhandled_.empty())
            self->handleCommands();
    });
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::finish(const std::string& reason) {
    if (closed_)
        return;
    // Set first, so a second call returns at once and the operations that close() aborts find it
    // set. The owner is told last, after the socket is closed.
    closed_ = true;
    logSeedLinkDisconnect(kSecure ? "TLS " : "", describe(), reason);
    timer_.cancel();
    stallTimer_.cancel();
    boost::system::error_code ignored;
    auto& lowest = boost::beast::get_lowest_layer(socket_);
    lowest.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    lowest.close(ignored);
    if (context_.closed)
        context_.closed(this);
}

template <class Stream>
void SeedLinkTcpConnectionOver<Stream>::close() { finish("server stopping"); }

template <class Stream>
SeedLinkConnectionInfo SeedLinkTcpConnectionOver<Stream>::describe() const {
    SeedLinkConnectionInfo info = info_;
    session_.describe(info);
    return info;
}

// The member functions are defined in this source file, so each stream type in use must be
// instantiated here; another one would fail to link.
template class SeedLinkTcpConnectionOver<asio::ip::tcp::socket>;
template class SeedLinkTcpConnectionOver<asio::ssl::stream<asio::ip::tcp::socket>>;
