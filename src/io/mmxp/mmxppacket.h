#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxpprotocol.h"

#include <span>

// One MMXP packet: a type byte and a payload. In a response the type carries the request's command
// code in bits 0-6 and the NAK bit (0x80).
class MmxpPacket {
public:
    MmxpPacket() = default;
    // The type must lie in 0..255 and the payload be shorter than 65536 bytes.
    MmxpPacket(int type, std::span<const std::byte> payload);
    // The same, taking the payload over without a copy.
    static MmxpPacket withPayload(int type, byte_array&& payload);
    virtual ~MmxpPacket() = default;
    MmxpPacket(const MmxpPacket&) = default;
    MmxpPacket& operator=(const MmxpPacket&) = default;
    MmxpPacket(MmxpPacket&&) noexcept = default;
    MmxpPacket& operator=(MmxpPacket&&) noexcept = default;

    int type() const { return type_; }
    byte_array data() const { return payload_; }
    const byte_array& payload() const { return payload_; }
    // Hands the payload over without a copy; the packet's is empty afterwards.
    byte_array takePayload() { return std::move(payload_); }
    int commandCode() const { return type_ & mmxp::kCommandMask; }
    bool isNak() const { return (type_ & mmxp::kNakBit) != 0; }

    // The complete frame: start byte, type, padded length, header checksum, padded payload and its checksum.
    byte_array serialize() const;
    // The same frame without padding: the length field gives the payload's exact size. Recorders
    // send their stream packets this way, so every payload byte after the header is data.
    byte_array serializeUnpadded() const;

    bool operator==(const MmxpPacket& other) const = default;

private:
    byte_array frame(const byte_array& payload) const;

    int type_ = 0;
    byte_array payload_;
};

// The sum of the bytes, sixteen at a time where the processor has SSE2 (every x86-64 has): a
// payload's checksum costs less than its copy.
uint32_t mmxpByteSum(std::span<const std::byte> bytes);

// Two's complement of the 8-bit sum of the bytes: the run plus this byte sums to 0 modulo 256.
std::byte mmxpChecksum(std::span<const std::byte> bytes);
