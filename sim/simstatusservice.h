#pragma once

#include "io/mmxp/mmxppacket.h"
#include "simrecorderstate.h"

#include <memory>
#include <vector>

// The recorder's side of the state and status requests (command 7): switches the operating state
// and answers status requests with an MDXF container of status chunks built from the recorder's
// state at that moment. Recorders without extended status refuse its request.
class SimStatusService {
public:
    SimStatusService(std::shared_ptr<SimRecorderState> state, bool extendedStatus);

    std::vector<MmxpPacket> handle(const MmxpPacket& request);
    bool extendedStatus() const { return extendedStatus_; }

    // Basic answer (id 2): STAT, TIME, LLA, ETHS, WIFI, UTCC, POWR.
    static byte_array basicAnswer(const SimRecorderState::Snapshot& s);
    // Extended answer (id 3): STA2 and TIM2 in place of STAT and TIME.
    static byte_array extendedAnswer(const SimRecorderState::Snapshot& s);

private:
    std::shared_ptr<SimRecorderState> state_;
    const bool extendedStatus_;
};
