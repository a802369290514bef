/*
 * Builds the packets that carry a stream's data and chooses between padded and unpadded bytes for
 * the line.
 */
#include "simstreampackets.h"

MmxpPacket simStreamPacket(int stream, std::span<const std::byte> data, bool last) {
    byte_array payload;
    payload.reserve(data.size() + 3);
    payload.push_back(static_cast<std::byte>(stream & 0xFF));
    payload.push_back(static_cast<std::byte>(last ? mmxp::stream_op::kEnd : mmxp::stream_op::kContinues));
    payload.push_back(std::byte{0});
    payload.insert(payload.end(), data.begin(), data.end());
    return MmxpPacket::withPayload(mmxp::packet_type::kStream, std::move(payload));
}

byte_array simSerialize(const MmxpPacket& packet) {
    // simStreamPacket puts three bytes before the data, so its packets go out unpadded even when
    // the data is empty.
    if (packet.type() == mmxp::packet_type::kStream && !packet.payload().empty())
        return packet.serializeUnpadded();
    return packet.serialize();
}
