#pragma once

#include "seedlink/packetstore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Who the server is, as HELLO and INFO say it.
struct SeedLinkServerInfo {
    std::string implementation = "morvel-relay"; // "name/version"
    std::string organization = "Morvel relay";
    int64_t startedNs = 0;
    bool authentication = false;

    // HELLO's first line: the highest version, then every dialect and capability.
    std::string helloLine() const;
    std::vector<std::string> capabilities() const;
};

// One client, as INFO CONNECTIONS shows it.
struct SeedLinkConnectionInfo {
    std::string host;
    uint16_t port = 0;
    uint16_t serverPort = 0;
    std::string transport; // "SeedLink" or "WebSocket"
    std::string protocol;  // "3.1" or "4.0"
    std::string userAgent;
    std::string user; // logged in with AUTH; empty: anonymous
    int64_t connectedNs = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
    std::string stations;              // the station patterns asked for, clipped
    std::vector<std::string> patterns; // the first few of them, each clipped
    bool streaming = false;
};

// The INFO answers: JSON for version 4, XML for version 3. Each is at most kMaxBytes long: a list
// that would make it longer ends before (INFO CONNECTIONS on a busy server shows its first clients).
class SeedLinkInfoWriter {
public:
    static constexpr size_t kMaxBytes = 256 * 1024;

    explicit SeedLinkInfoWriter(const SeedLinkServerInfo& server) : server_(server) {}

    struct Answer {
        std::string text;
        bool error = false;
    };
    // `item` in upper case; the patterns are "*" when not given. `streamPattern` may end in
    // ".FORMAT".
    Answer json(const std::string& item, const std::string& stationPattern, const std::string& streamPattern,
                const std::vector<PacketStore::StationSummary>& stations,
                const std::vector<SeedLinkConnectionInfo>& connections) const;
    // Empty `error` when the level is known.
    Answer xml(const std::string& level, const std::vector<PacketStore::StationSummary>& stations,
               const std::vector<SeedLinkConnectionInfo>& connections) const;

private:
    const SeedLinkServerInfo& server_;
};

// Version 3 carries INFO's XML as text in miniSEED records, 456 characters to a record.
std::vector<std::array<std::byte, 512>> xmlInfoRecords(const std::string& xml, int64_t nowNs);
