/*
 * Checks the arithmetic between a SampleTime, which is whole seconds plus a sample index, and a
 * microsecond ptime. toPtime cuts off below a microsecond while fromPtime picks the nearest
 * sample, and the round trip over whole seconds of samples relies on that pairing. Moving by a
 * number of samples has to carry into the seconds, or borrow from them.
 */
#include "core/channelbuffers/sampletime.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(SampleTime, ToPtimeTruncatesToMicroseconds) {
    const ptime second = time_from_string("2026-12-13 10:00:00");
    const int64_t s = (second - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds();
    EXPECT_EQ((SampleTime{s, 0}.toPtime(100)), second);
    EXPECT_EQ((SampleTime{s, 37}.toPtime(100)), second + microseconds(370000));
    EXPECT_EQ((SampleTime{s, 1}.toPtime(3)), second + microseconds(333333));
    // 2/3 s is 666666.67 microseconds: rounding would give 666667, so this value tells cutting off
    // from rounding.
    EXPECT_EQ((SampleTime{s, 2}.toPtime(3)), second + microseconds(666666));
}

TEST(SampleTime, FromPtimeRoundsToNearestSample) {
    struct Case {
        const char* time;
        int rate;
        int64_t seconds;
        int sample;
    } cases[] = {
        {"1970-01-01 00:00:10", 100, 10, 0},
        {"1970-01-01 00:00:10.004999", 100, 10, 0},
        {"1970-01-01 00:00:10.005", 100, 10, 1},
        {"1970-01-01 00:00:10.333333", 3, 10, 1},
        {"1970-01-01 00:00:10.996", 100, 11, 0}, // rounds up into the next second
        {"1969-12-31 23:59:59.5", 2, -1, 1},     // seconds round down before 1970
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const SampleTime t = SampleTime::fromPtime(time_from_string(c.time), c.rate);
        EXPECT_EQ(t.seconds, c.seconds);
        EXPECT_EQ(t.sample, c.sample);
    }
}

TEST(SampleTime, RoundTripsEverySampleIndex) {
    for (int rate : {1, 3, 7, 100, 250, 1000, 4000}) {
        for (int sample = 0; sample < rate; ++sample) {
            const SampleTime t{1800000000, sample};
            // The cut-off loses less than 1 microsecond, while half a sample at 4000 per second is
            // 125, so the nearest sample is still the original one.
            ASSERT_EQ(SampleTime::fromPtime(t.toPtime(rate), rate), t) << rate << "/" << sample;
        }
    }
}

TEST(SampleTime, AdvanceCarriesSeconds) {
    EXPECT_EQ((SampleTime{5, 98}.advanced(3, 100)), (SampleTime{6, 1}));
    EXPECT_EQ((SampleTime{5, 0}.advanced(250, 100)), (SampleTime{7, 50}));
    EXPECT_EQ((SampleTime{5, 0}.advanced(-1, 100)), (SampleTime{4, 99}));
}
