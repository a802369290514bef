#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// One miniSEED record as the SeedLink server holds it: its codes and times read once, when it was
// stored, and its number. The relay numbers all its stations' packets in one series, so that a
// number is every station's sequence number and resuming with a station wildcard works too.
struct SeedLinkPacket {
    static constexpr size_t kRecordLength = 512;

    uint64_t sequence = 0;
    std::string network;
    std::string station;
    std::string location;
    std::string channel;
    int64_t startNs = 0; // first sample
    int64_t endNs = 0;   // just after the last sample
    std::array<std::byte, kRecordLength> record{};

    // "NET_STA"
    std::string stationId() const { return network + '_' + station; }
    // "LOC_B_S_SS": band, source and subsource from the channel code, as version 4 names streams.
    std::string streamId() const;
};

inline std::string seedLinkStreamId(const std::string& location, const std::string& channel) {
    std::string id = location + '_';
    for (size_t i = 0; i < channel.size(); ++i) {
        id += channel[i];
        if (i + 1 < channel.size() && i < 2)
            id += '_';
    }
    return id;
}

inline std::string SeedLinkPacket::streamId() const { return seedLinkStreamId(location, channel); }
