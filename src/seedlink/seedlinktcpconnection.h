#pragma once

#include "seedlink/commandline.h"
#include "seedlink/seedlinkconnection.h"
#include "seedlink/seedlinkcontext.h"
#include "seedlink/seedlinksession.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

// A client on a plain TCP connection: command lines in, answers and packets out as bytes. Only one
// write is in flight; the next packets are read from the store when it completes, so a slow reader
// holds no more than that write. Commands are taken one at a time, and none while the answers
// before wait to be written: the socket is not read meanwhile. Over a TCP socket, or over TLS once
// its handshake is done.
template <class Stream>
class SeedLinkTcpConnectionOver : public SeedLinkConnection,
                                  public std::enable_shared_from_this<SeedLinkTcpConnectionOver<Stream>> {
public:
    static constexpr bool kSecure = !std::is_same_v<Stream, boost::asio::ip::tcp::socket>;

    SeedLinkTcpConnectionOver(Stream socket, SeedLinkContext& context);

    void start() override;
    void wake() override;
    void close() override;
    SeedLinkConnectionInfo describe() const override;

private:
    void read();
    void received(std::string_view bytes);
    // Takes the commands read and not yet handled while there is room for their answers; reads on
    // when all are handled.
    void handleCommands();
    size_t outputHeld() const { return pending_.size() + writing_.size(); }
    void armTimer();
    void armStallTimer();
    void send();
    void finish(const std::string& reason);

    Stream socket_;
    SeedLinkContext& context_;
    SeedLinkSession session_;
    CommandLineSplitter splitter_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer stallTimer_;
    std::array<char, 4096> readBuffer_{};
    std::string_view unhandled_; // in readBuffer_: no read runs while it holds anything
    bool reading_ = false;
    bool turnPosted_ = false; // a turn to read more of the store is queued
    std::string pending_; // answers not yet written
    std::string writing_;
    bool writeInFlight_ = false;
    uint64_t writes_ = 0;
    bool firstBytes_ = true;
    bool closed_ = false;
    SeedLinkConnectionInfo info_;
};

using SeedLinkTcpConnection = SeedLinkTcpConnectionOver<boost::asio::ip::tcp::socket>;
using SeedLinkTlsConnection = SeedLinkTcpConnectionOver<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>;
