#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"
#include "simmemoryareas.h"

#include <cstdint>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

// The recorder's side of the settings block requests (command 5, subcodes 1 to 3): serves the
// stored block in pieces, collects written pieces and replaces the block with them on commit.
// The memory area subcodes go to the recorder's areas when it has them; other subcodes of the
// command are refused. The block may be read from any thread.
class SimSettingsService {
public:
    // The recorder never answers with more than this, whatever is asked.
    static constexpr size_t kLongestPiece = 500;

    explicit SimSettingsService(byte_array block, std::shared_ptr<SimMemoryAreas> areas = nullptr);

    std::vector<MmxpPacket> handle(const MmxpPacket& request);

    byte_array block() const;
    // Replaces the stored block, as another tool writing the recorder's settings would.
    void setBlock(byte_array block);
    int commitCount() const;

    // The block a recorder of this type starts with: an MDXF settings container for the Morvel-8
    // family, the 91-byte record for the Morvel-18 (both naming `station`), nothing for other types.
    static byte_array initialBlock(uint32_t typeCode, const std::string& station = "SIM01");

private:
    const std::shared_ptr<SimMemoryAreas> areas_;
    mutable std::mutex lock_;
    byte_array block_;
    // Pieces written since the last commit. A piece may end in frame padding, which the next
    // piece overwrites and the commit's length cuts off.
    byte_array upload_;
    int commits_ = 0;
};
