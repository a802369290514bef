#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"
#include "io/mmxp/mmxpparser.h"
#include "io/reactor.h"

#include <chrono>
#include <optional>
#include <string>

// The identification exchange (command 63, subcode 4) as a recorder answers it, for line tests
// that run it through a reactor.
struct RecorderIdentity {
    uint32_t deviceType = 0;
    uint32_t serialNumber = 0;
    uint16_t revision = 0;
    uint16_t firmwareVersion = 0;
    std::string name;

    bool operator==(const RecorderIdentity&) const = default;
};

MmxpPacket identificationRequest();
MmxpPacket identificationResponse(const RecorderIdentity& identity);
// Throws std::runtime_error("Invalid ID response") when the echo is not 4.
RecorderIdentity parseIdentification(const MmxpPacket& response);

// A recorder's side: answers every identification request among the frames it is given, which
// may arrive split over several calls.
class IdentifyingRecorder {
public:
    explicit IdentifyingRecorder(RecorderIdentity identity) : identity_(std::move(identity)) {}
    byte_array answer(std::span<const std::byte> received);

private:
    RecorderIdentity identity_;
    MmxpParser parser_;
};

// Runs one identification exchange on the reactor's line and returns the answer, or nothing when
// the task failed or did not end within `limit`.
std::optional<RecorderIdentity> identifyThroughReactor(Reactor& reactor, const QString& lineId,
                                                       std::chrono::milliseconds limit = std::chrono::seconds(10));
