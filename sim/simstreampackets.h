#pragma once

#include "io/mmxp/mmxppacket.h"

#include <span>

// A device stream packet: type "=", payload stream number, operation (1 more to come, 4 end of
// stream), one spare byte, then the data.
MmxpPacket simStreamPacket(int stream, std::span<const std::byte> data, bool last);

// The bytes the simulated recorder puts on the line for a packet: stream packets with data go out
// unpadded, as a recorder sends them (the client takes every byte after the header as data);
// everything else is padded like any frame.
byte_array simSerialize(const MmxpPacket& packet);
