#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacket.h"
#include "io/mmxp/mmxpparser.h"
#include "io/reactor.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

// The identification exchange (command 63, subcode 4) as a recorder answers it, for line tests
// that run it through a reactor. The identity is the program's own reading of the answer.
MmxpPacket identificationRequest();
MmxpPacket identificationResponse(const IdAnswer& identity);
void PrintTo(const IdAnswer& identity, std::ostream* os);

// A recorder's side: answers every identification request among the frames it is given, which
// may arrive split over several calls.
class IdentifyingRecorder {
public:
    explicit IdentifyingRecorder(IdAnswer identity) : identity_(std::move(identity)) {}
    byte_array answer(std::span<const std::byte> received);

private:
    IdAnswer identity_;
    MmxpParser parser_;
};

// Runs one identification exchange on the reactor's line and returns the answer, or nothing when
// the task failed or did not end within `limit`.
std::optional<IdAnswer> identifyThroughReactor(Reactor& reactor, const QString& lineId,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));
