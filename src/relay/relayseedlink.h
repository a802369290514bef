#pragma once

#include "relay/relayconfig.h"
#include "relay/stationarchiver.h"

#include <chrono>
#include <memory>
#include <string>

class PacketStore;
class SeedLinkServer;

// The relay's SeedLink server: the packet store, with its ring file and its numbering's mark in the
// state folder, fed by
// the archive's record listener, and the server that hands it out.
class RelaySeedLink {
public:
    static constexpr const char* kRingFileName = "seedlink.ring";
    // Above every packet number handed out, beside the checkpoints: numbering never goes back.
    static constexpr const char* kMarkFileName = "seedlink.next";

    RelaySeedLink(const RelayConfig& config, std::string implementation,
                  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(60));
    ~RelaySeedLink();

    // Opens the ring and starts serving; false with error() (an unreadable ring, a taken port).
    bool start();
    void stop();
    // For the relay: every archived record goes to the store.
    ArchivedRecordListener listener();
    const std::string& error() const { return error_; }

private:
    const RelayConfig config_;
    const std::string implementation_;
    const std::chrono::milliseconds handshakeTimeout_;
    std::unique_ptr<PacketStore> store_;
    std::unique_ptr<SeedLinkServer> server_;
    std::string error_;
};
