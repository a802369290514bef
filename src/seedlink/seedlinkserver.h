#pragma once

#include "seedlink/addressaccesslist.h"
#include "seedlink/packetstore.h"
#include "seedlink/seedlinkinfo.h"
#include "seedlink/seedlinkusers.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

class SeedLinkConnection;

// The SeedLink server: accepts clients on a plain TCP port and, when a certificate is given, on a
// TLS port (SeedLink on either, or WebSocket when the first line is an HTTP upgrade) and serves
// each from the packet store, all on a thread of its own, TLS handshakes included.
// The store's appends only post a wake-up here, so no client's pace reaches the archiving threads.
class SeedLinkServer {
public:
    struct Options {
        std::string host = "0.0.0.0";
        uint16_t port = 18000;
        // A client that has not finished its handshake sends a command at least this often; one
        // that has reads at least some of what it is sent as often.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(60)};
        size_t maxConnections = 1000;
        size_t maxConnectionsPerAddress = 50;
        size_t keptForOtherAddresses = 50; // of maxConnections
        // The TLS port: off without a certificate. Port 0 takes any free one.
        std::string tlsHost = "0.0.0.0";
        uint16_t tlsPort = 18500;
        std::string tlsCertificate; // PEM chain
        std::string tlsKey;         // PEM, readable by its owner only
        // AUTH over the plain port sends the password in clear: refused unless this is set.
        bool clearTextAuth = false;
        AddressAccessList access;
    };

    SeedLinkServer(PacketStore& store, SeedLinkServerInfo info, Options options,
                   std::shared_ptr<const SeedLinkUsers> users = {});
    ~SeedLinkServer();
    SeedLinkServer(const SeedLinkServer&) = delete;
    SeedLinkServer& operator=(const SeedLinkServer&) = delete;

    // Binds and starts serving; false with error() when the address cannot be had.
    bool start();
    // Closes every connection and ends the thread. Idempotent.
    void stop();
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    const std::string& error() const { return error_; }

    // Parses "[HOST:]PORT"; nullopt when it is none.
    static std::optional<std::pair<std::string, uint16_t>> parseAddress(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<uint16_t> port_{0};
    std::atomic<uint16_t> tlsPort_{0};
    std::string error_;
};
