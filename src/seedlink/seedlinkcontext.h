#pragma once

#include "seedlink/packetstore.h"
#include "seedlink/seedlinkinfo.h"
#include "seedlink/seedlinkusers.h"

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class SeedLinkConnection;

// What every connection of a server shares; all of it used on the server's thread.
struct SeedLinkContext {
    PacketStore& store;
    const SeedLinkServerInfo& info;
    const SeedLinkUsers* users;
    std::chrono::milliseconds handshakeTimeout;
    uint16_t serverPort;
    std::function<std::vector<SeedLinkConnectionInfo>()> connections;
    // A connection is over: the server lets go of it.
    std::function<void(SeedLinkConnection*)> closed;
    // The first bytes were an HTTP request: the socket goes on as a WebSocket.
    std::function<void(SeedLinkConnection*, boost::asio::ip::tcp::socket, std::string alreadyRead)> upgrade;
};
