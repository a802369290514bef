/*
 * Checks the percentage given for a GPS timing state against a table, with entries on both sides
 * of several limits.
 */
#include "dataformats/timingquality.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    GpsTimingState state;
    int percent;
};

TEST(TimingQuality, FollowsTheTable) {
    // Without a fix the value falls with the seconds since the last one: 599 still gives 80 and
    // 600 gives 70. The last rows show that satellites or a fix cannot make up for lost
    // synchronisation.
    const Case cases[] = {
        {{true, true, 9, 0}, 100},
        {{true, true, 4, 0}, 100},
        {{true, true, 3, 0}, 90},
        {{true, false, 0, 0}, 80},
        {{true, false, 0, 599}, 80},
        {{true, false, 0, 600}, 70},
        {{true, false, 0, 3599}, 70},
        {{true, false, 0, 3600}, 60},
        {{true, false, 0, 6 * 3600}, 50},
        {{true, false, 0, 24 * 3600 - 1}, 50},
        {{true, false, 0, 24 * 3600}, 40},
        {{true, false, 0, UINT32_MAX}, 40},
        {{false, true, 12, 0}, 20},
        {{false, false, 12, 0}, 0},
        {{false, false, 0, 100000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sync " << c.state.synchronised << " fix " << c.state.validFix << " sats "
                                        << c.state.satellites << " without " << c.state.secondsWithoutFix);
        EXPECT_EQ(timingQualityPercent(c.state), c.percent);
    }
}

} // namespace
