#include "io/mmxp/mmxppacket.h"

#include "common/contract.h"

MmxpPacket::MmxpPacket(int type, std::span<const std::byte> payload) : type_(type), payload_(payload.begin(), payload.end()) {
    MORVEL_EXPECTS(type >= 0 && type <= 255);
    MORVEL_EXPECTS(payload.size() < 0x10000);
}

std::byte mmxpChecksum(std::span<const std::byte> bytes) {
    uint32_t sum = 0;
    for (std::byte b : bytes)
        sum += std::to_integer<uint32_t>(b);
    return static_cast<std::byte>((0u - sum) & 0xFF);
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
    MORVEL_EXPECTS(length <= 0xFFFF);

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
