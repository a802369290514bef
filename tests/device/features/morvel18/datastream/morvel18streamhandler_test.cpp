/*
 * Feeds hand-built 512-byte blocks to the Morvel-18 stream handler and looks at the channel it
 * fills. A stream is one header block, with magic, start second, first sample and rate, followed
 * by data blocks of 170 samples. The handler must collect blocks from calls of any size, take its
 * timing from the header and the count of samples, and put the samples into the channel group
 * added beforehand. A header it cannot use stops decoding, which the log and the empty group show.
 */
#include "device/features/morvel18/datastream/morvel18streamhandler.h"

#include "support/logcapture.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::microseconds;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

// Header times count from this many seconds after 1970, so the test subtracts it and the handler
// has to add it back.
constexpr uint32_t kRecorderEpochOffset = 315964800;

// Lowest byte first: 100 is written as 64 00 00 00 in hex. The caller makes sure that four bytes
// are left from the given position.
void putLe32(byte_array& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = std::byte((v >> (8 * i)) & 0xff);
}

byte_array headerBlock(uint32_t magic, uint32_t unixSeconds, int32_t firstSample, uint32_t rate) {
    // The four fields take the first 16 bytes; the rest is nonzero filler that must not be read as
    // samples.
    byte_array b(512, std::byte{0xEE});
    putLe32(b, 0, magic);
    putLe32(b, 4, unixSeconds - kRecorderEpochOffset);
    putLe32(b, 8, static_cast<uint32_t>(firstSample));
    putLe32(b, 12, rate);
    return b;
}

// 170 samples of 3 little-endian bytes; the last two bytes are not samples.
byte_array dataBlock(const std::vector<int32_t>& samples) {
    byte_array b(512, std::byte{0x5A});
    for (size_t i = 0; i < 170; ++i) {
        // Samples not given are zero, so a short list still makes a full block.
        const uint32_t v = static_cast<uint32_t>(i < samples.size() ? samples[i] : 0);
        // Keeps the lower 24 bits of the two's complement form: -1 becomes FF FF FF, and the
        // decoder has to restore the sign.
        for (size_t k = 0; k < 3; ++k)
            b[3 * i + k] = std::byte((v >> (8 * k)) & 0xff);
    }
    return b;
}

byte_array join(std::initializer_list<byte_array> parts) {
    byte_array all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const ptime kStart = time_from_string("2026-12-13 10:00:00");
// The same start as a Unix time, for the header.
const uint32_t kStartSeconds = static_cast<uint32_t>((kStart - ptime(boost::gregorian::date(1970, 1, 1))).total_seconds());

class Morvel18StreamHandlerTest : public testing::Test {
protected:
    // The group must be added before any data is processed, since the tests read their results
    // from it.
    Morvel18StreamHandlerTest() { handler.addGroup(group); }

    QVector<int> samples() {
        auto buffer = group->findChannel("DATA");
        // Without an accepted header there is no channel, and an empty list comes back instead of
        // a crash.
        return buffer ? buffer->take(buffer->size()) : QVector<int>{};
    }

    Morvel18StreamHandler handler;
    ChannelGroup::Ptr group = std::make_shared<ChannelGroup>();
};

} // namespace

// Two different blocks of values show that order is kept across the block border and that the two
// filler bytes are skipped.
TEST_F(Morvel18StreamHandlerTest, HeaderAndDataInOneCallAreDecodedInThatCall) {
    std::vector<int32_t> first(170), second(170);
    for (int i = 0; i < 170; ++i) {
        first[i] = i - 85;
        second[i] = 1000 * i;
    }
    handler.process(join({headerBlock(0xFADC2563, kStartSeconds, 25, 100), dataBlock(first), dataBlock(second)}));

    ASSERT_EQ(group->channelCount(), 1);
    auto buffer = group->channel(0);
    EXPECT_EQ(group->stationInfo().stationName, "DATA");
    EXPECT_EQ(buffer->samplingRate(), 100);
    // Sample 25 of the start second at 100 per second.
    EXPECT_EQ(buffer->startTime(), kStart + microseconds(250000));
    // Two blocks are 340 samples, 3.4 s at 100 per second, counted from the first sample's time.
    EXPECT_EQ(buffer->endTime(), kStart + microseconds(250000 + 3400000));
    // The current time is the start of the last block decoded, one block or 1.7 s after the first
    // sample.
    EXPECT_EQ(handler.currentTime(), kStart + microseconds(250000 + 1700000));
    EXPECT_EQ(handler.streamName(), "DATA");
    QVector<int> expected(first.begin(), first.end());
    expected += QVector<int>(second.begin(), second.end());
    EXPECT_EQ(samples(), expected);
}

TEST_F(Morvel18StreamHandlerTest, BlocksSplitAcrossCallsAreTimedBySampleCount) {
    // At 3 samples per second a block of 170 lasts 56.666... s: times are rounded per block.
    const byte_array stream = join({headerBlock(0xFADC2563, kStartSeconds, 0, 3), dataBlock({1}), dataBlock({2}), dataBlock({3})});
    // 2048 bytes in pieces of 100: since 512 is not a multiple of 100, block borders fall inside
    // calls and the handler has to keep the remainder for the next one.
    for (size_t at = 0; at < stream.size(); at += 100)
        handler.process(byte_array(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(std::min(at + 100, stream.size()))));
    // The third block starts after 340 samples, and 340 / 3 is 113.333333 s. Adding two rounded
    // block lengths of 56.666667 s would give 113.333334, so the time has to come from the total
    // count.
    EXPECT_EQ(handler.currentTime(), kStart + microseconds(113333333));
    EXPECT_EQ(group->channel(0)->size(), 3 * 170);
}

TEST_F(Morvel18StreamHandlerTest, DecodesSigned24BitSamples) {
    // Covers both ends of the 24-bit range and both signs; bit 23 is the sign, so 0x800000 has to
    // come out as -8388608.
    handler.process(join({headerBlock(0xFADC2563, kStartSeconds, 0, 250), dataBlock({0x7FFFFF, -0x800000, -1, 0, 1, 0x123456, -0x123456})}));
    const QVector<int> s = samples();
    ASSERT_EQ(s.size(), 170);
    EXPECT_EQ(s.mid(0, 7), QVector<int>({8388607, -8388608, -1, 0, 1, 0x123456, -0x123456}));
}

TEST_F(Morvel18StreamHandlerTest, HeaderWithWrongMagicIsRefusedAndNothingDecoded) {
    LogCapture log;
    handler.process(join({headerBlock(0xFADC2564, kStartSeconds, 0, 100), dataBlock({1, 2, 3})}));
    // A later call must not revive the stream: the refused header leaves nothing to time these
    // samples by.
    handler.process(dataBlock({4, 5, 6}));
    EXPECT_EQ(group->channelCount(), 0);
    EXPECT_TRUE(log.contains(el::Level::Error, "Morvel-18 stream refused: header magic 0xfadc2564 instead of 0xfadc2563"));
}

// Times are sample counts divided by the rate, so a rate of zero has to be refused before any data
// block is timed.
TEST_F(Morvel18StreamHandlerTest, HeaderWithoutRateIsRefused) {
    LogCapture log;
    handler.process(join({headerBlock(0xFADC2563, kStartSeconds, 0, 0), dataBlock({1})}));
    EXPECT_EQ(group->channelCount(), 0);
    EXPECT_TRUE(log.contains(el::Level::Error, "Morvel-18 stream refused: sampling rate 0"));
}
