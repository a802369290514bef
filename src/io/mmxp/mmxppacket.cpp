/*
 * Builds MMXP frames from a type and a payload, and supplies the byte sum that sending and parsing
 * share. Both ways of building a packet end in withPayload(), which checks the ranges; serialize()
 * and serializeUnpadded() differ just in padding and share frame(). MmxpParser sums its payload
 * runs with the same mmxpByteSum().
 */
#include "io/mmxp/mmxppacket.h"

#include "common/contract.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

MmxpPacket::MmxpPacket(int type, std::span<const std::byte> payload)
    : MmxpPacket(withPayload(type, byte_array(payload.begin(), payload.end()))) {}

MmxpPacket MmxpPacket::withPayload(int type, byte_array&& payload) {
    MORVEL_EXPECTS(type >= 0 && type <= 255);
    MORVEL_EXPECTS(payload.size() < 0x10000);
    MmxpPacket packet;
    packet.type_ = type;
    packet.payload_ = std::move(payload);
    return packet;
}

uint32_t mmxpByteSum(std::span<const std::byte> bytes) {
    const size_t n = bytes.size();
    size_t i = 0;
    uint32_t sum = 0;
#if defined(__SSE2__)
    // The sum of absolute differences from zero adds up each half of the sixteen bytes.
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(block, _mm_setzero_si128()));
    }
    // Each half is a 64-bit total; cutting both to 32 bits keeps the low byte, which is all the
    // checksum uses.
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; i < n; ++i)
        sum += std::to_integer<uint32_t>(bytes[i]);
    return sum;
}

std::byte mmxpChecksum(std::span<const std::byte> bytes) {
    return static_cast<std::byte>((0u - mmxpByteSum(bytes)) & 0xFF);
}

byte_array MmxpPacket::serialize() const {
    // Recorders expect payloads of at least 4 bytes and of even length.
    byte_array padded = payload_;
    if (!padded.empty()) {
        if (padded.size() < 4)
            padded.resize(4, std::byte{0});
        if (padded.size() % 2 != 0)
            padded.push_back(std::byte{0});
    }
    return frame(padded);
}

byte_array MmxpPacket::serializeUnpadded() const {
    return frame(payload_);
}

byte_array MmxpPacket::frame(const byte_array& payload) const {
    const size_t length = payload.size();
    // Checked again because serialize() may have lengthened the payload.
    MORVEL_EXPECTS(length <= 0xFFFF);

    // An empty payload has no checksum byte of its own, hence five bytes and not six. Type 7 with
    // the payload 02 is padded to 02 00 00 00 and becomes 55 07 04 00 A0 02 00 00 00 FE.
    byte_array bytes(length == 0 ? 5 : length + 6);
    bytes[0] = mmxp::kStartByte;
    bytes[1] = static_cast<std::byte>(type_ & 0xFF);
    bytes[2] = static_cast<std::byte>(length & 0xFF);
    bytes[3] = static_cast<std::byte>((length >> 8) & 0xFF);
    bytes[4] = mmxpChecksum(std::span(bytes).first(4));
    if (length > 0) {
        std::copy(payload.begin(), payload.end(), bytes.begin() + 5);
        bytes.back() = mmxpChecksum(payload);
    }
    return bytes;
}
