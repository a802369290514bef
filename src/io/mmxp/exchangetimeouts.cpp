/*
 * Chooses a longer time-out from the request's type and the first byte of its payload; a request
 * that matches no case yields no value.
 */
#include "io/mmxp/exchangetimeouts.h"

#include "io/mmxp/mmxpprotocol.h"

using namespace std::chrono_literals;

std::optional<std::chrono::milliseconds> slowExchangeTimeout(const MmxpPacket& request) {
    const byte_array& payload = request.payload();
    // Without a first byte there is no subcode to read.
    if (payload.empty())
        return std::nullopt;
    // The subcode's first byte (u32 subcodes are little-endian and small).
    const int subcode = std::to_integer<int>(payload[0]);
    switch (request.type()) {
    case mmxp::command::kSettings:
        if (subcode == mmxp::settings::kCommitSettings || subcode == mmxp::settings::kCommitArea)
            return 15s;
        break;
    case mmxp::command::kMftp:
        if (subcode == mmxp::mftp::kEraseAll)
            return 60s;
        break;
    case mmxp::command::kDatastream:
        // Here the length counts too: a payload of another size with the same first byte gets no
        // extra time.
        if (payload.size() == 4 && subcode == static_cast<int>(mmxp::datastream::kResetStorage))
            return 60s;
        break;
    default: break;
    }
    return std::nullopt;
}
