#include "core/channelbuffers/channelbuffer.h"

#include "common/errors.h"
#include "support/logcapture.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <numeric>

using boost::posix_time::microseconds;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

const ptime kT0 = time_from_string("2026-12-13 10:00:00");

QVector<int> ramp(int count, int first = 0) {
    QVector<int> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

ChannelBuffer::Ptr bufferAt(int rate, const QString& name = "HHZ") {
    auto buffer = std::make_shared<ChannelBuffer>(name);
    buffer->setSamplingRate(rate);
    return buffer;
}

QVector<int> contents(ChannelBuffer& buffer) {
    return buffer.take(buffer.size());
}

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const channelbuffer_time_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

} // namespace

TEST(ChannelBuffer, StartsEmptyWithInfoDefaults) {
    ChannelBuffer buffer("HHN");
    EXPECT_EQ(buffer.name(), "HHN");
    EXPECT_TRUE(buffer.location().isEmpty());
    EXPECT_DOUBLE_EQ(buffer.coefficient(), 1.0);
    EXPECT_EQ(buffer.samplingRate(), 0);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.capacity(), 16384);
    EXPECT_TRUE(buffer.startTime().is_not_a_date_time());
    EXPECT_TRUE(buffer.endTime().is_not_a_date_time());
}

TEST(ChannelBuffer, WriteSetsTimesFromRate) {
    auto buffer = bufferAt(100);
    buffer->write(ramp(250), kT0);
    EXPECT_EQ(buffer->startTime(), kT0);
    EXPECT_EQ(buffer->endTime(), kT0 + milliseconds(2500));
    EXPECT_EQ(buffer->size(), 250);
}

// The second block starts `offset` after the first one's end; `padding` copies of the last sample
// must fill the gap.
struct JoinCase {
    const char* name;
    boost::posix_time::time_duration offset;
    int rate;
    int padding;
};

class ChannelBufferJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(ChannelBufferJoin, PadsGapWithNewestSample) {
    const auto& c = GetParam();
    auto buffer = bufferAt(c.rate);
    buffer->write(ramp(10, 1), kT0);
    const ptime second = buffer->endTime() + c.offset;
    buffer->write(ramp(5, 100), second);

    QVector<int> expected = ramp(10, 1);
    expected += QVector<int>(c.padding, 10);
    expected += ramp(5, 100);
    EXPECT_EQ(buffer->endTime(), second + microseconds(5 * 1000000LL / c.rate));
    EXPECT_EQ(contents(*buffer), expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ChannelBufferJoin,
                         testing::Values(JoinCase{"Exact", seconds(0), 100, 0},
                                         JoinCase{"Late35ms", milliseconds(35), 100, 3},
                                         JoinCase{"Late5ms", milliseconds(5), 100, 0},
                                         JoinCase{"Late1us", microseconds(1), 100, 0},
                                         JoinCase{"Early1us", -microseconds(1), 100, 0},
                                         JoinCase{"Late59s", seconds(59), 2, 118}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelBuffer, RefusesLargeGapAndOverlapKeepingContent) {
    struct Case {
        boost::posix_time::time_duration offset;
        std::string text;
    } cases[] = {
        {seconds(60), "Time gap is too big: 00:01:00"},
        {seconds(3600), "Time gap is too big: 01:00:00"},
        {-microseconds(2), "Time overlap in data: -00:00:00.000002"},
        {-seconds(1), "Time overlap in data: -00:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto buffer = bufferAt(100);
        buffer->write(ramp(10), kT0);
        const ptime end = buffer->endTime();
        EXPECT_EQ(errorText([&] { buffer->write(ramp(5, 50), end + c.offset); }), c.text);
        EXPECT_EQ(buffer->endTime(), end);
        EXPECT_EQ(buffer->startTime(), kT0);
        EXPECT_EQ(contents(*buffer), ramp(10));
    }
}

TEST(ChannelBuffer, WriteWithoutRateIsRefused) {
    ChannelBuffer buffer("HHZ");
    EXPECT_THROW(buffer.write(ramp(3), kT0), channelbuffer_time_error);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_TRUE(buffer.endTime().is_not_a_date_time());
}

TEST(ChannelBuffer, FirstBlockAfterClearIsNotChecked) {
    auto buffer = bufferAt(100);
    buffer->write(ramp(10), kT0);
    buffer->clear();
    EXPECT_EQ(buffer->samplingRate(), 0);
    EXPECT_TRUE(buffer->startTime().is_not_a_date_time());
    EXPECT_TRUE(buffer->endTime().is_not_a_date_time());

    buffer->setSamplingRate(100);
    const ptime earlier = kT0 - seconds(3600);
    buffer->write(ramp(4), earlier);
    EXPECT_EQ(buffer->startTime(), earlier);
    EXPECT_EQ(contents(*buffer), ramp(4));
}

TEST(ChannelBuffer, TakeAndDropAdvanceStartTimeOnly) {
    auto buffer = bufferAt(100);
    buffer->write(ramp(300), kT0);
    const ptime end = buffer->endTime();

    EXPECT_EQ(buffer->take(1000), ramp(300));
    EXPECT_EQ(buffer->startTime(), kT0 + seconds(3));
    EXPECT_EQ(buffer->endTime(), end);
    EXPECT_EQ(buffer->size(), 0);

    buffer->write(ramp(300), end);
    buffer->drop(50);
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(3500));
    EXPECT_EQ(buffer->take(2), ramp(2, 50));
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(3520));
    EXPECT_TRUE(buffer->take(0).isEmpty());
    EXPECT_TRUE(buffer->take(-5).isEmpty());
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(3520));
}

TEST(ChannelBuffer, OverflowDiscardsOldestAndShrinkKeepsOldest) {
    auto buffer = bufferAt(10);
    buffer->setCapacity(8);
    EXPECT_EQ(buffer->capacity(), 8);
    buffer->write(ramp(12), kT0);
    EXPECT_EQ(buffer->size(), 8);
    EXPECT_EQ(buffer->startTime(), kT0); // not moved by the overflow
    EXPECT_EQ(buffer->take(8), ramp(8, 4));

    buffer->write(ramp(6), buffer->endTime());
    buffer->setCapacity(0);
    buffer->setCapacity(-3);
    EXPECT_EQ(buffer->capacity(), 8);
    buffer->setCapacity(4);
    EXPECT_EQ(buffer->take(10), ramp(4));
}

// A view showing less time keeps the newest samples; the start time follows what was dropped and
// the next block still joins at the end.
TEST(ChannelBuffer, ResizeKeepingNewestDropsTheOldest) {
    auto buffer = bufferAt(10);
    buffer->write(ramp(12), kT0);
    buffer->resizeKeepingNewest(5);
    EXPECT_EQ(buffer->capacity(), 5);
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(700));
    EXPECT_EQ(buffer->endTime(), kT0 + milliseconds(1200));
    buffer->write(ramp(2, 12), buffer->endTime());
    buffer->resizeKeepingNewest(0);
    buffer->resizeKeepingNewest(20);
    EXPECT_EQ(buffer->capacity(), 20);
    EXPECT_EQ(buffer->take(20), ramp(5, 9));
}

TEST(ChannelBuffer, EnvelopeRefusesNothingToShow) {
    auto buffer = bufferAt(100);
    ChannelEnvelope out;
    EXPECT_FALSE(buffer->envelope(10, 1.0, out));
    buffer->write(ramp(5), kT0);
    EXPECT_FALSE(buffer->envelope(0, 1.0, out));
    EXPECT_FALSE(buffer->envelope(5, 0.0, out));
    EXPECT_FALSE(buffer->envelope(5, -1.0, out));
    EXPECT_FALSE(buffer->summarizedEnvelope(0, 1.0, out));
    EXPECT_FALSE(buffer->summarizedEnvelope(5, 0.0, out));
    buffer->clear();
    EXPECT_FALSE(buffer->summarizedEnvelope(10, 1.0, out));
}

TEST(ChannelBuffer, EnvelopeSteps) {
    struct Case {
        const char* name;
        QVector<int> samples;
        int count;
        double step;
        QVector<int> minima, maxima;
        int minimum, maximum, average;
    } cases[] = {
        {"StepOneGivesEveryNewestFirst", {1, -2, 3}, 10, 1.0, {3, -2, 1}, {3, -2, 1}, -2, 3, 0},
        // The trailing single sample (10) counts in the average only.
        {"StepTwoOnFive", {10, 1, 2, 3, 4}, 5, 2.0, {3, 1}, {4, 2}, 1, 4, 4},
        // Buckets of 3, 2, 3, 2 samples.
        {"FractionalStep", {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 10, 2.5, {0, 3, 5, 8}, {2, 4, 7, 9}, 0, 9, 4},
        {"CountLimitsTheWalk", {100, 100, 1, 2}, 2, 1.0, {2, 1}, {2, 1}, 1, 2, 1},
        {"AverageTruncatesTowardZero", {-1, -2}, 2, 1.0, {-2, -1}, {-2, -1}, -2, -1, -1},
    };
    // Steps below the smallest summarised block give the summarised envelope the raw one exactly.
    const std::pair<const char*, decltype(&ChannelBuffer::envelope)> readers[] = {
        {"raw", &ChannelBuffer::envelope}, {"summarised", &ChannelBuffer::summarizedEnvelope}};
    for (const auto& [reader, read] : readers)
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(reader) + " " + c.name);
        auto buffer = bufferAt(100);
        buffer->write(c.samples, kT0);
        ChannelEnvelope out;
        out.minima = {42}; // a reused result starts afresh
        ASSERT_TRUE(((*buffer).*read)(c.count, c.step, out));
        EXPECT_EQ(out.minima, c.minima);
        EXPECT_EQ(out.maxima, c.maxima);
        EXPECT_EQ(out.minimum, c.minimum);
        EXPECT_EQ(out.maximum, c.maximum);
        EXPECT_EQ(out.average, c.average);
        EXPECT_EQ(buffer->size(), c.samples.size()); // reading leaves the samples
    }
}

TEST(ChannelBuffer, LogsRateChangesClearsAndWrites) {
    LogCapture log;
    auto buffer = bufferAt(100, "EHZ");
    buffer->write(ramp(100), kT0);
    buffer->clear();
    EXPECT_TRUE(log.contains(el::Level::Debug, "Channel EHZ; sampling_rate = 100"));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Channel EHZ; clear"));
    EXPECT_TRUE(log.contains(el::Level::Trace, "Writing: EHZ; wrptr: not-a-date-time(2026-Dec-13 10:00:00)"));
    EXPECT_TRUE(log.contains(el::Level::Trace, "Writing done: EHZ; wrptr: 2026-Dec-13 10:00:01"));
}
