#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

// The recorder's numbered memory areas (command 5, subcodes 16 to 18): serves an area in pieces
// from an offset, an empty answer past its end; collects written pieces and replaces the area
// with them on commit, cut to the committed length. Requests for an area the recorder does not
// have are refused. Areas may be read from any thread.
class SimMemoryAreas {
public:
    // The recorder never answers with more than this, whatever is asked.
    static constexpr size_t kLongestPiece = 256;
    // No area holds more; a larger upload is refused.
    static constexpr size_t kLargestArea = 64 * 1024;

    // The areas the recorder has, with their content.
    explicit SimMemoryAreas(std::map<int, byte_array> areas);

    static bool handles(uint8_t subcode) {
        return subcode == mmxp::settings::kReadArea || subcode == mmxp::settings::kWriteArea || subcode == mmxp::settings::kCommitArea;
    }
    std::vector<MmxpPacket> handle(const MmxpPacket& request);

    byte_array area(int number) const;
    int commitCount() const;

    // A recorder fresh from the factory: a daily recording from 06:00 to 18:00 UTC, then the end mark.
    static byte_array defaultTimetable();

private:
    mutable std::mutex lock_;
    std::map<int, byte_array> areas_;
    // Pieces written since the last commit of each area. A piece may end in frame padding, which
    // the next piece overwrites and the commit's length cuts off.
    std::map<int, byte_array> uploads_;
    int commits_ = 0;
};
