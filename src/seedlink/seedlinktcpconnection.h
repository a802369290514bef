#pragma once

#include "seedlink/commandline.h"
#include "seedlink/seedlinkconnection.h"
#include "seedlink/seedlinkcontext.h"
#include "seedlink/seedlinksession.h"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

// A client on a plain TCP connection: command lines in, answers and packets out as bytes. Only one
// write is in flight; the next packets are read from the store when it completes, so a slow reader
// holds no more than that write.
class SeedLinkTcpConnection : public SeedLinkConnection, public std::enable_shared_from_this<SeedLinkTcpConnection> {
public:
    SeedLinkTcpConnection(boost::asio::ip::tcp::socket socket, SeedLinkContext& context);

    void start() override;
    void wake() override;
    void close() override;
    SeedLinkConnectionInfo describe() const override;

private:
    void read();
    void received(std::string_view bytes);
    void armTimer();
    void send();
    void finish(const std::string& reason);

    boost::asio::ip::tcp::socket socket_;
    SeedLinkContext& context_;
    SeedLinkSession session_;
    CommandLineSplitter splitter_;
    boost::asio::steady_timer timer_;
    std::array<char, 4096> readBuffer_{};
    std::string pending_; // answers not yet written
    std::string writing_;
    bool writeInFlight_ = false;
    bool firstBytes_ = true;
    bool closed_ = false;
    SeedLinkConnectionInfo info_;
};
