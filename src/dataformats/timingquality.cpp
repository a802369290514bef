/*
 * Grades a recorder's clock state as a percentage, and builds such a state from the bytes of a
 * status record. The two functions share nothing but the state struct.
 */
#include "dataformats/timingquality.h"

namespace {
constexpr int kSatellitesForFullQuality = 4;
} // namespace

int timingQualityPercent(const GpsTimingState& state) {
    if (!state.synchronised)
        return state.validFix ? 20 : 0;
    if (state.validFix)
        return state.satellites >= kSatellitesForFullQuality ? 100 : 90;
    // Holding the last lock: the longer without a fix, the further the clock may have drifted.
    struct Step {
        uint32_t below;
        int percent;
    };
    // Limits are exclusive and must ascend, as the first match wins: 599 seconds give 80, 600 give
    // 70.
    static constexpr Step kHoldover[] = {{10 * 60, 80}, {60 * 60, 70}, {6 * 3600, 60}, {24 * 3600, 50}};
    for (const Step& step : kHoldover)
        if (state.secondsWithoutFix < step.below)
            return step.percent;
    return 40;
}

std::optional<GpsTimingState> gpsTimingStateOfStatusRecord(std::span<const std::byte> record) {
    if (record.size() < 7)
        return std::nullopt;
    GpsTimingState state;
    // Byte 3 goes in first and ends up highest: 10 0E 00 00 gives 0x0E10, 3600 seconds.
    for (int i = 3; i >= 0; --i)
        state.secondsWithoutFix = state.secondsWithoutFix << 8 | std::to_integer<uint32_t>(record[static_cast<size_t>(i)]);
    state.satellites = std::to_integer<int>(record[6]);
    state.validFix = state.secondsWithoutFix == 0 && state.satellites > 0;
    state.synchronised = state.validFix;
    return state;
}
