#pragma once

#include "dataformats/miniseedrecordheader.h"
#include "seedlink/packetstore.h"

#include <array>
#include <cstring>
#include <string>

// Records for the packet store without a recorder: a header as the archive reads it, and 512 bytes
// that name the stream and the start, so that a packet read back shows which record it was.
struct TestRecord {
    MiniseedRecordHeader header;
    std::array<std::byte, 512> bytes{};

    // `second`: seconds after 2024-01-01 00:00:00; 100 samples at 100 Hz, so one second long.
    TestRecord(const std::string& station, const std::string& channel, int second, const std::string& location = "00") {
        header.network = "XX";
        header.station = station;
        header.location = location;
        header.channel = channel;
        header.start = boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1), boost::posix_time::seconds(second));
        header.sampleCount = 100;
        header.sampleRate = 100.0;
        const std::string tag = station + "." + channel + "." + std::to_string(second);
        std::memcpy(bytes.data() + 64, tag.data(), tag.size());
    }
    std::string tag() const { return header.station + "." + header.channel + "." + std::to_string(secondOf(header)); }
    static int secondOf(const MiniseedRecordHeader& h) {
        return int((h.start - boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1))).total_seconds());
    }
    bool appendTo(PacketStore& store) const { return store.append(header, bytes); }
};

// The tag a test record wrote into its bytes.
inline std::string tagOf(const SeedLinkPacket& packet) {
    return std::string(reinterpret_cast<const char*>(packet.record.data() + 64));
}
