/*
 * Exercises a sample buffer that behaves as a ring of integers with a clock. The sampling rate has
 * to be set first, because a write is stamped with the time of its first sample and later times
 * are counted from the rate. Writes extend the end time, while taking, dropping and overflow
 * advance the start time, so the two ends move independently. A block that does not follow on
 * opens a new run, and reads stop at the boundary between runs. The envelope cases then check that
 * both drawing paths give identical columns and leave the samples in place.
 */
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

// Consecutive values make a sample's value reveal its position, so a comparison shows which
// samples were kept as well as how many: ramp(10, 5) is 5 to 14, the samples left after the first
// five are lost.
QVector<int> ramp(int count, int first = 0) {
    QVector<int> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// The rate is set here because a write to a buffer whose rate is still 0 throws.
ChannelBuffer::Ptr bufferAt(int rate, const QString& name = "HHZ") {
    auto buffer = std::make_shared<ChannelBuffer>(name);
    buffer->setSamplingRate(rate);
    return buffer;
}

// Reading consumes: the samples are gone from the buffer afterwards, and a take stops at the end
// of the first run even though the count asked for covers everything held.
QVector<int> contents(ChannelBuffer& buffer) {
    return buffer.take(buffer.size());
}

} // namespace

// A rate of 0 means not yet set, and both times stay not-a-date-time until the first write gives
// them a value.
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
    // 250 samples at 100 Hz last 2.5 s, so the end time is one sample interval past the last
    // sample, which is where the next block is expected to start.
    EXPECT_EQ(buffer->endTime(), kT0 + milliseconds(2500));
    EXPECT_EQ(buffer->size(), 250);
}

// The second block starts `offset` after the first one's end. Within half a sample it joins the
// first; beyond, in either direction, it starts a run of its own at its own time, with nothing
// filled in and nothing lost.
TEST(ChannelBuffer, GapsAndOverlapsStartANewRunAtTheirOwnTime) {
    struct Case {
        const char* name;
        boost::posix_time::time_duration offset;
        bool joins;
        const char* logged;
    } cases[] = {
        {"exact", seconds(0), true, nullptr},
        {"late 1 us", microseconds(1), true, nullptr},
        {"late 5 ms", milliseconds(5), true, nullptr},
        {"early 5 ms", -milliseconds(5), true, nullptr},
        {"late 6 ms", milliseconds(6), false, "Channel HHZ: gap of 00:00:00.006000 from 2026-Dec-13 10:00:00.100000 to 2026-Dec-13 10:00:00.106000"},
        {"late 35 ms", milliseconds(35), false, "Channel HHZ: gap of 00:00:00.035000"},
        {"late 59 s", seconds(59), false, "Channel HHZ: gap of 00:00:59"},
        {"late 1 h", seconds(3600), false, "Channel HHZ: gap of 01:00:00"},
        {"early 6 ms", -milliseconds(6), false, "Channel HHZ: overlap of 00:00:00.006000"},
        {"early 1 s", -seconds(1), false, "Channel HHZ: overlap of 00:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto buffer = bufferAt(100);
        buffer->write(ramp(10, 1), kT0);
        // Ten samples at 100 Hz put the end at 10:00:00.100, and half a sample is 5 ms. An offset
        // of 5 ms either way therefore still joins, while 6 ms does not.
        const ptime second = buffer->endTime() + c.offset;
        buffer->write(ramp(5, 100), second);
        // The end follows the newest block's own time stamp even when it joined: a block 5 ms late
        // ends at 10:00:00.155, not at .150, so small timing offsets do not add up from block to
        // block.
        EXPECT_EQ(buffer->endTime(), second + milliseconds(50));
        EXPECT_EQ(buffer->size(), 15);
        if (c.joins) {
            EXPECT_FALSE(buffer->runEnded());
            EXPECT_EQ(buffer->take(100), ramp(10, 1) + ramp(5, 100));
            // The colon matters: the rate message reads "Channel HHZ; sampling_rate", with a
            // semicolon, and so is not counted as a gap or overlap.
            EXPECT_EQ(log.count(el::Level::Warning, "Channel HHZ: "), 0);
            continue;
        }
        EXPECT_TRUE(buffer->runEnded());
        // The size counts both runs, 15 samples, whereas the run size counts only the 10 that can
        // be read before the boundary.
        EXPECT_EQ(buffer->runSize(), 10);
        EXPECT_EQ(buffer->take(100), ramp(10, 1));
        // Emptying the first run moves the start time straight to the second block's stamp,
        // backwards in the overlap cases.
        EXPECT_EQ(buffer->startTime(), second);
        EXPECT_FALSE(buffer->runEnded());
        EXPECT_EQ(buffer->take(100), ramp(5, 100));
        EXPECT_EQ(log.count(el::Level::Warning, c.logged), 1);
    }
}

TEST(ChannelBuffer, DropStopsAtTheEndOfARun) {
    auto buffer = bufferAt(100);
    buffer->write(ramp(10), kT0);
    const ptime later = kT0 + seconds(20);
    buffer->write(ramp(10, 50), later);
    // The request exceeds the 20 samples held, yet only the 10 of the first run go; the second run
    // is untouched until the next call.
    buffer->drop(25);
    EXPECT_EQ(buffer->startTime(), later);
    buffer->drop(3);
    EXPECT_EQ(buffer->startTime(), later + milliseconds(30));
    EXPECT_EQ(buffer->take(100), ramp(7, 53));
}

// A full ring drops its oldest samples; the start time and the later runs' starts move with them.
TEST(ChannelBuffer, OverflowKeepsTheTimesOfWhatRemains) {
    auto buffer = bufferAt(100);
    buffer->setCapacity(20);
    buffer->write(ramp(15), kT0);
    const ptime later = kT0 + seconds(20);
    // 15 + 10 samples exceed the capacity of 20 by 5, which at 100 Hz moves the start by 50 ms and
    // leaves 5 to 14 of the first run.
    buffer->write(ramp(10, 100), later); // 5 of the first run are lost
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(50));
    EXPECT_EQ(buffer->take(100), ramp(10, 5));
    EXPECT_EQ(buffer->startTime(), later);

    buffer->write(ramp(25, 200), buffer->endTime() + seconds(1)); // the whole second run goes
    // The ring held 100 to 109, and 25 new samples push out all of them and 5 of their own. The
    // boundary between the runs has to go with the lost run, or the next take would stop at a
    // place that no longer exists.
    EXPECT_FALSE(buffer->runEnded());
    EXPECT_EQ(buffer->startTime(), later + milliseconds(100) + seconds(1) + milliseconds(50));
    EXPECT_EQ(buffer->take(100), ramp(20, 205));
}

TEST(ChannelBuffer, WriteWithoutRateIsRefused) {
    ChannelBuffer buffer("HHZ");
    // The refusal must come before anything is stored, so the size and end time are checked to be
    // as they were.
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

    // Clearing also reset the rate to 0, so it must be set again before writing. With no end time
    // left to compare with, a block an hour earlier is accepted as a first block.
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
    // Once everything is taken, the start time meets the end time, 3 s after kT0, and the end time
    // still serves to join the next block.
    EXPECT_EQ(buffer->startTime(), kT0 + seconds(3));
    EXPECT_EQ(buffer->endTime(), end);
    EXPECT_EQ(buffer->size(), 0);

    buffer->write(ramp(300), end);
    buffer->drop(50);
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(3500));
    EXPECT_EQ(buffer->take(2), ramp(2, 50));
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(3520));
    // A count of zero or less takes nothing and leaves the start time alone.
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
    // Twelve samples into eight places lose the first four, and four samples at 10 Hz are 400 ms.
    EXPECT_EQ(buffer->startTime(), kT0 + milliseconds(400)); // the oldest kept sample's time
    EXPECT_EQ(buffer->take(8), ramp(8, 4));

    buffer->write(ramp(6), buffer->endTime());
    // Capacities of zero or less are ignored, so the samples held survive both calls.
    buffer->setCapacity(0);
    buffer->setCapacity(-3);
    EXPECT_EQ(buffer->capacity(), 8);
    buffer->setCapacity(4);
    // Six samples were held and the capacity of 4 keeps 0 to 3, the opposite end from the one
    // resizeKeepingNewest keeps.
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
    // The ring holds 7 to 11 and is full, so 12 and 13 push out 7 and 8. Resizing to 0 is then
    // ignored, and growing to 20 keeps the remaining 9 to 13.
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
    // Columns run from the newest sample backwards, and column j ends at offset ceil((j + 1) *
    // step - 1). With a step of 2.5 the last offsets are 2, 4, 7 and 9, hence buckets of 3, 2, 3
    // and 2 samples.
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
    // Set up before the buffer, since bufferAt already logs the rate change that is looked for
    // below.
    LogCapture log;
    auto buffer = bufferAt(100, "EHZ");
    buffer->write(ramp(100), kT0);
    buffer->clear();
    EXPECT_TRUE(log.contains(el::Level::Warning, "Channel EHZ; sampling_rate = 100"));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Channel EHZ; clear"));
    // The first time is the end time before the write, still unset here, and the bracketed one is
    // the block's own start. After 100 samples at 100 Hz the end has moved on by one second.
    EXPECT_TRUE(log.contains(el::Level::Trace, "Writing: EHZ; wrptr: not-a-date-time(2026-Dec-13 10:00:00)"));
    EXPECT_TRUE(log.contains(el::Level::Trace, "Writing done: EHZ; wrptr: 2026-Dec-13 10:00:01"));
}
