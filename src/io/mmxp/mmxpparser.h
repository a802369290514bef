#pragma once

#include "io/mmxp/mmxppacket.h"

#include <cstdint>
#include <deque>

// Byte-wise state machine that turns a received byte stream into MMXP packets.
// One per line, used by one thread.
class MmxpParser {
public:
    enum ParserState { WaitStart = 0, Header = 1, Body = 2 };

    virtual ~MmxpParser() = default;

    void feed(std::span<const std::byte> bytes);
    void feedByte(std::byte b);

    unsigned packetCount() const { return static_cast<unsigned>(queue_.size()); }
    MmxpPacket frontPacket() const { return queue_.front(); }
    void popPacket() { queue_.pop_front(); }

    // Drops a partial frame and every waiting packet.
    void reset();

    ParserState state() const { return state_; }

private:
    void completeFrame();

    byte_array frame_;
    std::deque<MmxpPacket> queue_;
    ParserState state_ = WaitStart;
    uint8_t checksum_ = 0;
    uint64_t expectedSize_ = 0;
};
