#include "seedlink/seedlinktcpconnection.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

namespace asio = boost::asio;

namespace {

constexpr size_t kWriteChunk = 64 * 1024;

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
      timer_(socket_.get_executor()),
      stallTimer_(socket_.get_executor()) {
    boost::system::error_code ec;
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
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && !self->session_.streaming())
            self->finish("sent no command for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

void SeedLinkTcpConnection::armStallTimer() {
    stallTimer_.expires_after(context_.handshakeTimeout);
    stallTimer_.async_wait([self = shared_from_this(), write = writes_](const boost::system::error_code& ec) {
        if (!ec && self->writeInFlight_ && self->writes_ == write)
            self->finish("read nothing of what was sent for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

void SeedLinkTcpConnection::read() {
    if (closed_ || reading_)
        return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(readBuffer_), [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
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

void SeedLinkTcpConnection::received(std::string_view bytes) {
    if (firstBytes_) {
        firstBytes_ = false;
        if (startsHttpRequest(bytes) && bytes.substr(0, 4) == "GET " && context_.upgrade) {
            timer_.cancel();
            closed_ = true;
            context_.upgrade(this, std::move(socket_), std::string(bytes));
            return;
        }
    }
    unhandled_ = bytes;
    handleCommands();
}

void SeedLinkTcpConnection::handleCommands() {
    bool handledAny = false;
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
    if (!closed_ && unhandled_.empty())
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
    if (pending_.empty() && session_.pullPackets(kWriteChunk))
        for (auto& output : session_.takeOutputs())
            pending_ += output.bytes;
    if (pending_.empty()) {
        if (session_.closing()) {
            finish(session_.closeReason());
        } else if (session_.moreToScan() && !turnPosted_) {
            // Its turn ended without a packet to send: the others go first, then it reads on.
            turnPosted_ = true;
            asio::post(socket_.get_executor(), [self = shared_from_this()] {
                self->turnPosted_ = false;
                self->send();
            });
        }
        return;
    }
    writing_ = std::move(pending_);
    pending_ = std::string();
    writeInFlight_ = true;
    ++writes_;
    if (session_.streaming())
        armStallTimer();
    asio::async_write(socket_, asio::buffer(writing_), [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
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

void SeedLinkTcpConnection::finish(const std::string& reason) {
    if (closed_)
        return;
    closed_ = true;
    logSeedLinkDisconnect("", info_, reason);
    timer_.cancel();
    stallTimer_.cancel();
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
