#pragma once

#include "seedlink/packetstore.h"
#include "seedlink/seedlinkinfo.h"
#include "seedlink/seedlinksession.h"
#include "seedlink/seedlinkusers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class SeedLinkConnection;

// What every connection of a server shares; all of it used on the server's thread.
struct SeedLinkContext {
    // A connection takes its next command only while less than this is waiting to be written, and
    // reads packets from the store only when nothing is: what it holds is this much and one answer.
    static constexpr size_t kMaxPendingOutput = 64 * 1024;

    PacketStore& store;
    const SeedLinkServerInfo& info;
    const SeedLinkUsers* users;
    // Before END a client sends a command at least this often; after it, a write of its makes
    // progress at least this often. Else it is let go.
    std::chrono::milliseconds handshakeTimeout;
    uint16_t serverPort;
    uint16_t tlsPort = 0;
    // What a connection tells its session of its client: whether AUTH may be used, whether it is
    // trusted.
    std::function<SeedLinkSession::Peer(const std::string& address, uint16_t port, bool secure)> peer;
    std::function<std::vector<SeedLinkConnectionInfo>()> connections;
    // A connection is over: the server lets go of it.
    std::function<void(SeedLinkConnection*)> closed;
    // The first bytes were an HTTP request: the socket goes on as a WebSocket.
    std::function<void(SeedLinkConnection*, boost::asio::ip::tcp::socket, std::string alreadyRead)> upgrade;
    std::function<void(SeedLinkConnection*, boost::asio::ssl::stream<boost::asio::ip::tcp::socket>, std::string alreadyRead)>
        upgradeTls;
};
