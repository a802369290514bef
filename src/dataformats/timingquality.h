#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// What a recorder says of its clock for a stretch of its data: whether GPS disciplines it, whether
// the receiver holds a fix, how many satellites it sees and how long it has been without a fix.
struct GpsTimingState {
    bool synchronised = false;
    bool validFix = false;
    int satellites = 0;
    // Seconds since the last valid fix; 0 while the fix holds.
    uint32_t secondsWithoutFix = 0;
};

// The timing quality, in percent, that every record of ours (blockette 1001) and the relay's LCQ
// channel give for a GPS state. The same state always gives the same percent:
//
//   synchronised  valid fix  satellites  without a fix      percent
//   yes           yes        4 or more   -                  100
//   yes           yes        0 to 3      -                   90
//   yes           no         -           under 10 min        80
//   yes           no         -           10 min to 1 h       70
//   yes           no         -           1 h to 6 h          60
//   yes           no         -           6 h to 24 h         50
//   yes           no         -           24 h or more        40
//   no            yes        -           -                   20   (fix, clock not locked yet)
//   no            no         -           -                    0   (free-running clock)
//
// A synchronised clock without a fix holds its last lock and drifts as time goes on, hence the
// steps; an unsynchronised clock's time is not to be trusted for travel times at all.
int timingQualityPercent(const GpsTimingState& state);

// The state a Morvel-8 stream's 8-byte GPS status record tells (bytes 0 to 3 the seconds without
// a valid fix, byte 6 the satellites); nothing when there is no such record. The record says
// nothing of the clock's lock beyond the fix, so only a fix held now counts as synchronised.
std::optional<GpsTimingState> gpsTimingStateOfStatusRecord(std::span<const std::byte> record);

// Whether the "clock locked" bit of a record's I/O and clock flags is set for this state.
inline bool clockLocked(const GpsTimingState& state) { return state.synchronised; }
