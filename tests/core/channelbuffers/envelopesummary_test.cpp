// The summarised envelope against the raw one over random data: column by column the same, except
// that a column whose boundary falls inside a summarised block may take in that whole block.
#include "core/channelbuffers/channelbuffer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

const ptime kT0 = time_from_string("2026-12-13 10:00:00");
constexpr int kRate = 1000;

// A buffer fed random blocks of random lengths, with every sample it was given, so that the test
// knows where each summarised block lies: blocks are aligned on the count of samples written since
// the summaries were last built (when first drawn, and at each reallocation after).
class SummaryFixture : public testing::Test {
protected:
    void SetUp() override { buffer->setSamplingRate(kRate); }

    void writeRandom(int total) {
        std::uniform_int_distribution<int> length(1, 700);
        std::uniform_int_distribution<int> value(-1000000, 1000000);
        for (int written = 0; written < total;) {
            QVector<int> block(std::min(length(rng), total - written));
            for (int& v : block)
                v = value(rng);
            buffer->write(block, buffer->endTime().is_not_a_date_time() ? kT0 : buffer->endTime());
            all.insert(all.end(), block.begin(), block.end());
            written += block.size();
        }
    }

    // After a reallocation the summaries start again from the ring's oldest sample.
    // Shrinking keeps the oldest samples.
    void setCapacity(int capacity) {
        const int dropped = std::max(0, buffer->size() - capacity);
        buffer->setCapacity(capacity);
        all.resize(all.size() - static_cast<size_t>(dropped));
        origin = static_cast<int64_t>(all.size()) - buffer->size();
    }

    // The sample `offset` places before the newest, and its index on the summaries' grid.
    int sampleAt(int64_t offset) const { return all[all.size() - 1 - static_cast<size_t>(offset)]; }
    int64_t gridIndex(int64_t offset) const { return static_cast<int64_t>(all.size()) - 1 - offset - origin; }

    // Extremes of the summarised blocks no larger than `step` that hold `offset` and reach past
    // [first, last], within the `visited` newest samples.
    void widenByStraddlingBlocks(int64_t offset, int64_t first, int64_t last, int64_t visited, double step, int& low,
                                 int& high) const {
        for (int64_t size = 16; size <= step; size *= 16) {
            const int64_t start = gridIndex(offset) - gridIndex(offset) % size; // oldest sample of the block
            const int64_t newestOffset = static_cast<int64_t>(all.size()) - 1 - origin - (start + size - 1);
            const int64_t oldestOffset = newestOffset + size - 1;
            if (newestOffset < 0 || oldestOffset >= visited || (newestOffset >= first && oldestOffset <= last))
                continue;
            for (int64_t o = newestOffset; o <= oldestOffset; ++o) {
                low = std::min(low, sampleAt(o));
                high = std::max(high, sampleAt(o));
            }
        }
    }

    void expectSummaryMatchesRaw(int count, double step) {
        SCOPED_TRACE("count " + std::to_string(count) + ", step " + std::to_string(step));
        ChannelEnvelope raw, summary;
        ASSERT_TRUE(buffer->envelope(count, step, raw));
        if (!drawn) {
            origin = static_cast<int64_t>(all.size()) - buffer->size();
            drawn = true;
        }
        ASSERT_TRUE(buffer->summarizedEnvelope(count, step, summary));
        EXPECT_EQ(summary.average, raw.average);
        ASSERT_EQ(summary.minima.size(), raw.minima.size());
        const int64_t visited = std::min(count, buffer->size());
        int widened = 0;
        for (int j = 0; j < raw.minima.size(); ++j) {
            // Column j holds the samples after the previous column's last, up to ceil((j + 1) step - 1).
            const int64_t first = j == 0 ? 0 : static_cast<int64_t>(std::ceil(j * step - 1)) + 1;
            const int64_t last = static_cast<int64_t>(std::ceil((j + 1) * step - 1));
            int low = raw.minima[j];
            int high = raw.maxima[j];
            widenByStraddlingBlocks(first, first, last, visited, step, low, high);
            widenByStraddlingBlocks(last, first, last, visited, step, low, high);
            ASSERT_LE(summary.minima[j], raw.minima[j]) << "column " << j;
            ASSERT_GE(summary.minima[j], low) << "column " << j;
            ASSERT_GE(summary.maxima[j], raw.maxima[j]) << "column " << j;
            ASSERT_LE(summary.maxima[j], high) << "column " << j;
            widened += summary.minima[j] != raw.minima[j] || summary.maxima[j] != raw.maxima[j];
        }
        if (step < 16) {
            EXPECT_EQ(widened, 0);
        }
        if (raw.minima.isEmpty())
            return;
        EXPECT_EQ(summary.minimum, *std::min_element(summary.minima.begin(), summary.minima.end()));
        EXPECT_EQ(summary.maximum, *std::max_element(summary.maxima.begin(), summary.maxima.end()));
    }

    // Zooms from one sample per column to many summarised blocks per column, over part of the
    // ring, all of it and more than it holds.
    void expectAllZooms() {
        for (const double step : {1.0, 2.5, 16.0, 37.5, 125.0, 256.0, 1250.0, 4096.0, 6000.0})
            for (const int count : {5003, buffer->size(), 2 * buffer->size()})
                expectSummaryMatchesRaw(count, step);
    }

    ChannelBuffer::Ptr buffer = std::make_shared<ChannelBuffer>("HHZ");
    std::vector<int> all;
    int64_t origin = 0;
    bool drawn = false;
    std::mt19937 rng{20261214};
};

} // namespace

// Made from the samples there at the first drawing, then kept up as samples arrive.
TEST_F(SummaryFixture, MatchesRawWhileFilling) {
    writeRandom(9000);
    expectAllZooms();
    writeRandom(7000);
    expectAllZooms();
}

TEST_F(SummaryFixture, MatchesRawAfterTheRingWrappedAndOldSamplesWereTaken) {
    setCapacity(60000);
    writeRandom(150000);
    buffer->drop(777);
    expectAllZooms();
    buffer->take(20000);
    expectAllZooms();
}

TEST_F(SummaryFixture, MatchesRawAfterGrowingAndShrinking) {
    writeRandom(20000);
    setCapacity(50000);
    writeRandom(41234);
    expectAllZooms();
    setCapacity(30001);
    expectAllZooms();
}

TEST_F(SummaryFixture, ClearStartsTheSummariesAfresh) {
    writeRandom(30000);
    expectAllZooms();
    buffer->clear();
    buffer->setSamplingRate(kRate);
    all.clear();
    origin = 0;
    writeRandom(12345);
    expectAllZooms();
}

// A gap puts nothing into the summaries: the samples after it follow the ones before.
TEST_F(SummaryFixture, GapAddsNothingToTheSummaries) {
    writeRandom(5000);
    buffer->write({7, 8, 9}, buffer->endTime() + boost::posix_time::milliseconds(40));
    all.insert(all.end(), {7, 8, 9});
    expectAllZooms();
}

// Summaries are kept only for a buffer that is drawn, and then cost little beside the samples.
TEST(EnvelopeSummaryMemory, NoneUntilDrawnThenAtMostFifteenPercentOfTheSamples) {
    ChannelBuffer buffer("HHZ");
    buffer.setSamplingRate(100);
    buffer.write(QVector<int>(1000, 1), boost::posix_time::ptime(boost::gregorian::date(2026, 1, 1)));
    EXPECT_EQ(buffer.summaryBytes(), 0u);
    ChannelEnvelope drawn;
    ASSERT_TRUE(buffer.summarizedEnvelope(1000, 10.0, drawn));
    for (const int capacity : {16384, 2880000}) {
        buffer.setCapacity(capacity);
        const double samplesBytes = static_cast<double>(capacity) * sizeof(int);
        EXPECT_GT(buffer.summaryBytes(), 0u) << capacity;
        EXPECT_LE(static_cast<double>(buffer.summaryBytes()), 0.15 * samplesBytes) << capacity;
    }
}
