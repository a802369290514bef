#pragma once

#include "seedlink/seedlinkconnection.h"
#include "seedlink/seedlinkcontext.h"
#include "seedlink/seedlinksession.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

// A client that opened with an HTTP upgrade: each command arrives as one message, each answer
// leaves as one text message and each packet (and dial-up's END) as one binary message. A client
// that names a "SeedLink..." subprotocol (as the browser clients do) reads every message as binary,
// answers too, and gets them so. As on
// plain TCP, one write is in flight and packets are read from the store only when it completes, and
// the next message is read only while its answers would find room. Over a TCP socket, or over TLS
// (wss) once its handshake is done.
template <class Stream>
class SeedLinkWebSocketConnectionOver : public SeedLinkConnection,
                                        public std::enable_shared_from_this<SeedLinkWebSocketConnectionOver<Stream>> {
public:
    static constexpr bool kSecure = !std::is_same_v<Stream, boost::asio::ip::tcp::socket>;

    SeedLinkWebSocketConnectionOver(Stream socket, SeedLinkContext& context, std::string alreadyRead);

    void start() override;
    void wake() override;
    void close() override;
    SeedLinkConnectionInfo describe() const override;

private:
    void read();
    void armTimer();
    void armStallTimer();
    size_t outputHeld() const { return pendingBytes_ + writing_.bytes.size(); }
    void send();
    void finish(const std::string& reason);

    boost::beast::websocket::stream<Stream> ws_;
    SeedLinkContext& context_;
    SeedLinkSession session_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer stallTimer_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    std::deque<SeedLinkSession::Output> pending_;
    size_t pendingBytes_ = 0;
    SeedLinkSession::Output writing_;
    bool writeInFlight_ = false;
    uint64_t writes_ = 0;
    bool reading_ = false;
    bool turnPosted_ = false;
    bool binaryAnswers_ = false;
    bool open_ = false;
    bool closed_ = false;
    SeedLinkConnectionInfo info_;
};

using SeedLinkWebSocketConnection = SeedLinkWebSocketConnectionOver<boost::asio::ip::tcp::socket>;
using SeedLinkSecureWebSocketConnection =
    SeedLinkWebSocketConnectionOver<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;
