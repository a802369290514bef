#include "simstreampackets.h"

namespace {
constexpr int kStreamPacketType = 0x3D;
constexpr int kContinues = 1;
constexpr int kEnds = 4;
} // namespace

MmxpPacket simStreamPacket(int stream, std::span<const std::byte> data, bool last) {
    byte_array payload;
    payload.reserve(data.size() + 3);
    payload.push_back(static_cast<std::byte>(stream & 0xFF));
    payload.push_back(static_cast<std::byte>(last ? kEnds : kContinues));
    payload.push_back(std::byte{0});
    payload.insert(payload.end(), data.begin(), data.end());
    return MmxpPacket(kStreamPacketType, payload);
}

byte_array simSerialize(const MmxpPacket& packet) {
    if (packet.type() == kStreamPacketType && !packet.payload().empty())
        return packet.serializeUnpadded();
    return packet.serialize();
}
