#pragma once

#include "io/mmxp/mmxppacket.h"

#include <cstdint>
#include <deque>

// State machine that turns a received byte stream into MMXP packets: the header byte by byte, a
// payload in runs as large as the bytes at hand. One per line, used by one thread.
class MmxpParser {
public:
    enum ParserState { WaitStart = 0, Header = 1, Body = 2 };

    virtual ~MmxpParser() = default;

    void feed(std::span<const std::byte> bytes);
    void feedByte(std::byte b);

    unsigned packetCount() const { return static_cast<unsigned>(queue_.size()); }
    MmxpPacket frontPacket() const { return queue_.front(); }
    void popPacket() { queue_.pop_front(); }
    // The oldest waiting packet, taken out of the queue without a copy.
    MmxpPacket takePacket();

    // Drops a partial frame and every waiting packet.
    void reset();

    ParserState state() const { return state_; }
    // Frames (and headers) dropped so far because their checksum did not add up.
    uint64_t checksumErrors() const { return checksumErrors_; }

private:
    void completeFrame();
    // Takes as much of a payload as `bytes` holds; returns how many bytes it took.
    size_t feedBody(std::span<const std::byte> bytes);

    // The frame's header; then its payload with the checksum byte, which becomes the packet's
    // payload without a copy.
    byte_array header_;
    byte_array body_;
    std::deque<MmxpPacket> queue_;
    ParserState state_ = WaitStart;
    uint8_t checksum_ = 0;
    size_t expectedBody_ = 0;
    uint64_t checksumErrors_ = 0;
};
