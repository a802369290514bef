/*
 * Checks a chunk's version on construction and provides the id text and data checksum.
 */
#include "device/features/morvel8/mdxfsettings/mdxfchunk.h"

#include "common/contract.h"

MdxfChunk::MdxfChunk(uint32_t id, int version, byte_array data) : id_(id), version_(version), data_(std::move(data)) {
    MORVEL_EXPECTS(version >= 0 && version <= 0xFF);
}

std::string mdxfChunkIdText(uint32_t id) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 0x4E414843 gives "CHAN", and 0x4E410043 gives
        // "C?AN".
        const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
        if (c >= 0x20 && c < 0x7F)
            text[i] = c;
    }
    return text;
}

uint8_t mdxfChecksum(const byte_array& data) {
    uint32_t sum = 0;
    for (std::byte b : data)
        sum += std::to_integer<uint32_t>(b);
    // The bytes 0xFF and 0x02 sum to 0x101 and give 0x01.
    return static_cast<uint8_t>(sum & 0xFF);
}
