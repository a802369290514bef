/*
 * Runs one SeedLink client over a WebSocket, from the HTTP upgrade to the closing of the socket.
 * Messages read become command lines for the session, whose answers queue in pending_; send()
 * writes them one at a time and pulls packets from the session once the queue is empty. Each
 * finished write calls send() and read() again, which keeps packets flowing and resumes reading
 * that a full queue had held up. The handlers hold a shared pointer to the connection, so it must
 * be owned by one before start(), and each checks closed_, as finish() can come between.
 */
#include "seedlink/seedlinkwebsocketconnection.h"

#include "log.h"
#include "seedlink/seedlinktime.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/core/stream_traits.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;

namespace {
// A command is one short line; anything much longer is no SeedLink client.
constexpr size_t kMaxMessage = 4096;
constexpr size_t kWriteChunk = 64 * 1024;
} // namespace

template <class Stream>
SeedLinkWebSocketConnectionOver<Stream>::SeedLinkWebSocketConnectionOver(Stream socket, SeedLinkContext& context,
                                                                         std::string alreadyRead)
    : ws_(std::move(socket)),
      context_(context),
      session_(context.store, context.info, context.connections, context.users),
      timer_(ws_.get_executor()),
      stallTimer_(ws_.get_executor()) {
    // With an error code the call does not throw when the client has already gone; the connection
    // then shows as "?" with port 0.
    boost::system::error_code ec;
    const auto remote = beast::get_lowest_layer(ws_).remote_endpoint(ec);
    info_.host = ec ? "?" : remote.address().to_string();
    info_.port = ec ? 0 : remote.port();
    info_.serverPort = kSecure ? context.tlsPort : context.serverPort;
    info_.transport = kSecure ? "WebSocket TLS" : "WebSocket";
    info_.connectedNs = seedlinktime::now();
    session_.setPeer(context.peer(info_.host, info_.port, kSecure));
    // Bytes taken from the socket before this object existed go to the front of the buffer, so
    // that the HTTP parser sees the request from its first byte.
    buffer_.commit(asio::buffer_copy(buffer_.prepare(alreadyRead.size()), asio::buffer(alreadyRead)));
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::start() {
    LOG(INFO) << "SeedLink: client " << info_.host << ":" << info_.port << " connected over WebSocket" << (kSecure ? " over TLS" : "");
    // Runs through the HTTP request and the handshake too: a client that stalls in either is
    // dropped like one that sends no command.
    armTimer();
    // The request is read from the layer below the WebSocket, as its headers are needed before the
    // handshake is answered.
    http::async_read(ws_.next_layer(), buffer_, request_, [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec || !websocket::is_upgrade(self->request_)) {
            self->finish(ec ? "bad HTTP request: " + ec.message() : "HTTP request without a WebSocket upgrade");
            return;
        }
        const std::string protocols(self->request_[http::field::sec_websocket_protocol]);
        std::string lower = protocols;
        for (char& c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        self->binaryAnswers_ = lower.find("seedlink") != std::string::npos;
        // Must be set before async_accept, which builds the response. With "a, b" offered the
        // answer names "a"; with no comma find() gives npos and the whole text is returned.
        self->ws_.set_option(websocket::stream_base::decorator([protocols](websocket::response_type& response) {
            response.set(http::field::server, "morvel-relay");
            // A client that names subprotocols gets its first back, as browsers insist on one.
            if (!protocols.empty())
                response.set(http::field::sec_websocket_protocol, protocols.substr(0, protocols.find(',')));
        }));
        self->ws_.read_message_max(kMaxMessage);
        self->ws_.async_accept(self->request_, [self](const boost::system::error_code& accepted) {
            if (self->closed_)
                return;
            if (accepted) {
                self->finish("WebSocket handshake failed: " + accepted.message());
                return;
            }
            // Until here wake() and send() do nothing, so no packet can be written into the
            // handshake.
            self->open_ = true;
            self->buffer_.clear();
            self->read();
        });
    });
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::armTimer() {
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
    // nothing; so each call starts the full time again.
    timer_.expires_after(context_.handshakeTimeout);
    timer_.async_wait([self = this->shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && !self->session_.streaming())
            self->finish("sent no command for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::armStallTimer() {
    stallTimer_.expires_after(context_.handshakeTimeout);
    // A wait that has already expired can no longer be cancelled, and its handler may run when a
    // later write is under way. The write's number tells them apart, so the new write is not
    // blamed for the old one.
    stallTimer_.async_wait([self = this->shared_from_this(), write = writes_](const boost::system::error_code& ec) {
        if (!ec && self->writeInFlight_ && self->writes_ == write)
            self->finish("read nothing of what was sent for " + std::to_string(self->context_.handshakeTimeout.count()) + " ms");
    });
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::read() {
    // The next command waits while the answers before fill the room for output.
    if (closed_ || reading_ || outputHeld() >= SeedLinkContext::kMaxPendingOutput)
        return;
    // Beast allows one read at a time, and read() is called after reads and writes alike, so the
    // flag turns the second call away.
    reading_ = true;
    ws_.async_read(buffer_, [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
        self->reading_ = false;
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec == websocket::error::closed ? "closed by the client" : ec.message());
            return;
        }
        std::string message = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        // One command per message; its line end is optional.
        CommandLineSplitter splitter;
        bool handledAny = false;
        // The splitter is new for each message, so an unfinished line cannot run into the next
        // message's command.
        for (const auto& line : splitter.push(message + "\n")) {
            self->session_.handleLine(line);
            handledAny = true;
            for (auto& output : self->session_.takeOutputs()) {
                self->pendingBytes_ += output.bytes.size();
                self->pending_.push_back(std::move(output));
            }
            // A message holds one command; what else it carries waits for no room.
            if (self->outputHeld() >= SeedLinkContext::kMaxPendingOutput)
                break;
        }
        // A message without a command does not renew the time allowed. Once streaming, a client
        // may stay silent, so the timer stops.
        if (handledAny) {
            if (!self->session_.streaming())
                self->armTimer();
            else
                self->timer_.cancel();
        }
        self->send();
        self->read();
    });
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::wake() {
    if (!open_ || closed_)
        return;
    // With a write in flight there is nothing to start: its completion calls send(), which looks
    // for new packets itself.
    if (!writeInFlight_)
        send();
    else if (session_.fellBehind())
        // Its write is stuck in a client that reads nothing: nothing it asked for is held any more.
        finish(session_.closeReason());
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::send() {
    if (closed_ || writeInFlight_ || !open_)
        return;
    // Packets are pulled only when no answer waits, so they cannot overtake one, and at most one
    // pull is held in memory.
    if (pending_.empty() && session_.pullPackets(kWriteChunk))
        for (auto& output : session_.takeOutputs()) {
            pendingBytes_ += output.bytes.size();
            pending_.push_back(std::move(output));
        }
    if (pending_.empty()) {
        // Looked at only with the queue empty, so the last answers go out before the connection
        // closes.
        if (session_.closing()) {
            finish(session_.closeReason());
        } else if (session_.moreToScan() && !turnPosted_) {
            // Its turn ended without a packet to send: the others go first, then it reads on.
            turnPosted_ = true;
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
                self->turnPosted_ = false;
                self->send();
            });
        }
        return;
    }
    // The bytes move to a member because async_write only refers to them and they must live until
    // it completes. The sum in outputHeld() stays the same: 300 pending becomes, say, 200 pending
    // and 100 being written.
    writing_ = std::move(pending_.front());
    pending_.pop_front();
    pendingBytes_ -= writing_.bytes.size();
    writeInFlight_ = true;
    ++writes_;
    // Before streaming the command timer already limits the wait, so the stall timer is left
    // alone.
    if (session_.streaming())
        armStallTimer();
    // Applies to the message written next, so it is set anew for each.
    ws_.binary(binaryAnswers_ || writing_.kind == SeedLinkSession::Output::Kind::Binary);
    ws_.async_write(asio::buffer(writing_.bytes), [self = this->shared_from_this()](const boost::system::error_code& ec, size_t) {
        self->writeInFlight_ = false;
        // Emptied before read() below, which would otherwise still count these bytes against the
        // room for output.
        self->writing_ = {};
        self->stallTimer_.cancel();
        if (self->closed_)
            return;
        if (ec) {
            self->finish(ec.message());
            return;
        }
        self->send();
        self->read();
    });
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::finish(const std::string& reason) {
    if (closed_)
        return;
    // Set before anything else, so that a second call returns at once and the handlers aborted by
    // closing the socket do nothing more.
    closed_ = true;
    logSeedLinkDisconnect(kSecure ? "WebSocket TLS " : "WebSocket ", describe(), reason);
    timer_.cancel();
    stallTimer_.cancel();
    boost::system::error_code ignored;
    auto& lowest = beast::get_lowest_layer(ws_);
    // Closes the TCP socket directly, without a WebSocket close frame or a TLS goodbye, so a
    // client that no longer reads cannot hold it up.
    lowest.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    lowest.close(ignored);
    // Told last and once, when timers and socket are already shut.
    if (context_.closed)
        context_.closed(this);
}

template <class Stream>
void SeedLinkWebSocketConnectionOver<Stream>::close() { finish("server stopping"); }

template <class Stream>
SeedLinkConnectionInfo SeedLinkWebSocketConnectionOver<Stream>::describe() const {
    // Works on a copy: the fixed facts come from info_, and the session adds its own on each call.
    SeedLinkConnectionInfo info = info_;
    session_.describe(info);
    return info;
}

// The template's bodies are in this .cpp, so other sources can link only to the two forms made
// here; another stream type needs a line of its own.
template class SeedLinkWebSocketConnectionOver<asio::ip::tcp::socket>;
template class SeedLinkWebSocketConnectionOver<asio::ssl::stream<asio::ip::tcp::socket>>;
