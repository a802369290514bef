// A channel's gaps, overlaps and availability from the records as they are archived.
#include "relay/health/channelquality.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace pt = boost::posix_time;

namespace {

const pt::ptime kNoon(boost::gregorian::date(2027, 1, 4), pt::hours(12));

struct Piece {
    double from; // seconds after noon
    double to;
};

pt::ptime at(double seconds) { return kNoon + pt::microseconds(int64_t(seconds * 1e6)); }

struct Case {
    const char* name;
    std::vector<Piece> records; // at 100 Hz
    double now;                 // seconds after noon
    int gaps;
    double gapSeconds;
    int overlaps;
    double overlapSeconds;
    double availabilityHour; // percent
};

class ChannelQualityTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChannelQualityTest, CountsWhatTheRecordsLeaveOutAndTakeTwice) {
    const Case& c = GetParam();
    ChannelQuality quality;
    for (const Piece& p : c.records)
        quality.add(at(p.from), at(p.to), 100.0, at(p.to + 0.5), std::nullopt);
    const auto f = quality.figures(at(c.now));
    EXPECT_EQ(f.gapsToday, c.gaps);
    EXPECT_NEAR(double(f.gapLengthToday.total_microseconds()) / 1e6, c.gapSeconds, 1e-6);
    EXPECT_EQ(f.overlapsToday, c.overlaps);
    EXPECT_NEAR(double(f.overlapLengthToday.total_microseconds()) / 1e6, c.overlapSeconds, 1e-6);
    EXPECT_NEAR(f.availabilityHour, c.availabilityHour, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ChannelQualityTest,
    ::testing::Values(
        Case{"Contiguous", {{0, 10}, {10, 20}, {20, 36}}, 36, 0, 0, 0, 0, 100.0},
        // 4 ms at 100 Hz is under half a sample: the recorder's clock, no gap.
        Case{"JitterUnderHalfASample", {{0, 10}, {10.004, 20}, {19.997, 36}}, 36, 0, 0, 0, 0, 100.0},
        // Since its first record: the relay knows nothing of the hour before.
        Case{"OneGap", {{0, 10}, {40, 72}}, 72, 1, 30, 0, 0, 100.0 * 42 / 72},
        Case{"OneOverlap", {{0, 10}, {8, 36}}, 36, 0, 0, 1, 2, 100.0},
        // Out of order: the late record fills the gap it was counted as and takes nothing twice.
        Case{"LateRecordFillsTheGap", {{0, 10}, {20, 36}, {10, 20}}, 36, 1, 10, 0, 0, 100.0},
        Case{"RecordInsideWhatIsHeld", {{0, 36}, {10, 20}}, 36, 0, 0, 1, 10, 100.0},
        // Silent since: the data is there, but now is later.
        Case{"SilentSince", {{0, 36}}, 72, 0, 0, 0, 0, 50.0},
        // The hour before now: data older than it does not count.
        Case{"OlderThanTheHour", {{0, 360}}, 3600 + 180, 0, 0, 0, 0, 5.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelQuality, TodaysCountsStartAgainAtMidnight) {
    ChannelQuality quality;
    const pt::ptime evening = kNoon + pt::hours(11) + pt::minutes(59);
    quality.add(evening, evening + pt::seconds(10), 100, evening + pt::seconds(11), std::nullopt);
    quality.add(evening + pt::seconds(20), evening + pt::seconds(30), 100, evening + pt::seconds(31), std::nullopt);
    EXPECT_EQ(quality.figures(evening + pt::seconds(31)).gapsToday, 1);
    EXPECT_EQ(quality.figures(evening + pt::seconds(120)).gapsToday, 0);
    quality.add(evening + pt::seconds(100), evening + pt::seconds(110), 100, evening + pt::seconds(120), std::nullopt);
    const auto f = quality.figures(evening + pt::seconds(120));
    EXPECT_EQ(f.gapsToday, 1);
    EXPECT_EQ(f.gapLengthToday, pt::seconds(70));
}

TEST(ChannelQuality, KeepsTheNewestEndItsDelayAndTimingQuality) {
    ChannelQuality quality;
    quality.add(at(0), at(10), 100, at(12), 90);
    quality.add(at(10), at(20), 100, at(20.5), std::nullopt);
    const auto f = quality.figures(at(21));
    EXPECT_EQ(f.newestEnd, at(20));
    EXPECT_EQ(f.arrivalDelay, pt::milliseconds(500));
    EXPECT_EQ(f.timingQuality, 90);
    EXPECT_EQ(f.records, 2u);
    ASSERT_EQ(quality.takeNewGaps().size(), 0u);
    quality.add(at(30), at(40), 100, at(41), std::nullopt);
    const auto gaps = quality.takeNewGaps();
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].from, at(20));
    EXPECT_EQ(gaps[0].to, at(30));
    EXPECT_TRUE(quality.takeNewGaps().empty());
}

} // namespace
