/*
 * Tests reading and patching the fixed header of a miniSEED record. record() has the coder build a
 * valid record, and the tests then overwrite single fields at their byte offsets and read the
 * header again, expecting either a value or a decoding_error. Writing is covered by writeCodes(),
 * writeSampleRate() and ratePair(), the rates being read back by libmseed as well as by the header
 * class. Each test works on its own copy of the bytes.
 */
#include "common/errors.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"
#include "dataformats/miniseedrecordheader.h"
#include "support/libmseedpeer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

using boost::posix_time::time_from_string;

// One Steim-2 record of 100 Hz samples starting at 2026-03-01 23:59:59.5.
std::vector<std::byte> record() {
    MiniseedCoder coder;
    coder.setRecordLength(512);
    coder.setRate(100);
    coder.setIds("ST1", "00", "HHZ", "MV");
    const int64_t unixSeconds = 1772409599; // 2026-03-01 23:59:59
    // The coder counts seconds from the GPS epoch, hence the subtraction. The last argument is the
    // sample within the second: 50 at 100 Hz is the half second.
    coder.startRecord(MiniseedCoder::kSteim2, unixSeconds - MiniseedCoder::kGpsEpochOffset, 50);
    std::vector<int32_t> samples(200, 7);
    coder.pack(samples);
    coder.finish();
    // Copied out, since the coder is local to this function.
    return {coder.record().begin(), coder.record().end()};
}

// Stores the high byte first, as the header fields are big-endian. Negative values keep their
// two's complement form: -10 becomes FF F6.
void put16(std::vector<std::byte>& r, size_t at, int value) {
    r[at] = std::byte(uint16_t(value) >> 8);
    r[at + 1] = std::byte(uint16_t(value) & 0xFF);
}

TEST(MiniseedRecordHeader, ReadsCodesTimeAndRate) {
    const auto bytes = record();
    const MiniseedRecordHeader header = MiniseedRecordHeader::read(bytes);
    EXPECT_EQ(header.streamId(), "MV.ST1.00.HHZ");
    EXPECT_EQ(header.start, time_from_string("2026-03-01 23:59:59.5"));
    EXPECT_DOUBLE_EQ(header.sampleRate, 100.0);
    EXPECT_EQ(header.sampleCount, 200);
    EXPECT_TRUE(header.isData());
    // 200 samples at 100 Hz last 2 s, so the end is one interval after the last sample and here
    // falls on the next day.
    EXPECT_EQ(header.end(), time_from_string("2026-03-02 00:00:01.5"));
}

struct RateCase {
    int factor, multiplier;
    double rate;
};

class SeedRateForms : public testing::TestWithParam<RateCase> {};

TEST_P(SeedRateForms, GiveSamplesPerSecond) {
    auto bytes = record();
    put16(bytes, 32, GetParam().factor);
    put16(bytes, 34, GetParam().multiplier);
    EXPECT_DOUBLE_EQ(MiniseedRecordHeader::read(bytes).sampleRate, GetParam().rate);
}

// A positive number multiplies and a negative one divides: 10 and 10 give 100, 1 and -10 give 0.1,
// -10 and -10 give 1 / 100. A factor of 0 gives rate 0 and is not an error.
INSTANTIATE_TEST_SUITE_P(Forms, SeedRateForms,
                         testing::Values(RateCase{100, 1, 100.0}, RateCase{10, 10, 100.0}, RateCase{-10, 1, 0.1},
                                         RateCase{1, -10, 0.1}, RateCase{-10, -10, 0.01}, RateCase{0, 1, 0.0}));

TEST(MiniseedRecordHeader, AppliesATimeCorrectionNotYetApplied) {
    auto bytes = record();
    // Bytes 40 to 43 hold the correction in units of 0.1 ms, so 50 moves the start from 59.5 to
    // 59.505 s.
    bytes[40] = bytes[41] = bytes[42] = std::byte{0};
    bytes[43] = std::byte{50}; // 5 ms
    EXPECT_EQ(MiniseedRecordHeader::read(bytes).start, time_from_string("2026-03-01 23:59:59.505"));
    // Sets one bit and keeps the others. The correction is still in the header but must not be
    // added twice.
    bytes[36] |= std::byte{0x02}; // already applied
    EXPECT_EQ(MiniseedRecordHeader::read(bytes).start, time_from_string("2026-03-01 23:59:59.5"));
}

struct Damage {
    size_t offset;
    int value; // 16 bits, or a byte when below 0x100 at a byte field
    bool word;
};

class DamagedHeaders : public testing::TestWithParam<Damage> {};

// The same record reads without error when untouched, so the exception comes from the one field
// changed.
TEST_P(DamagedHeaders, AreRefused) {
    auto bytes = record();
    if (GetParam().word)
        put16(bytes, GetParam().offset, GetParam().value);
    else
        bytes[GetParam().offset] = std::byte(GetParam().value);
    EXPECT_THROW(MiniseedRecordHeader::read(bytes), decoding_error);
}

// In order: an unknown quality letter, a year too early, days 0 and 367, hour 24, a fraction of
// 10000 where 9999 is the highest, and a data offset first beyond the 512 bytes and then inside
// the fixed header.
INSTANTIATE_TEST_SUITE_P(Fields, DamagedHeaders,
                         testing::Values(Damage{6, 'X', false}, Damage{20, 1800, true}, Damage{22, 0, true},
                                         Damage{22, 367, true}, Damage{24, 24, false}, Damage{28, 10000, true},
                                         Damage{44, 600, true}, Damage{44, 20, true}));

TEST(MiniseedRecordHeader, RefusesDay366OfAnOrdinaryYearAndAWrongSize) {
    auto bytes = record();
    // Day 366 passes a plain range check; it is wrong because 2026 is not a leap year.
    put16(bytes, 22, 366);
    EXPECT_THROW(MiniseedRecordHeader::read(bytes), decoding_error);
    const auto whole = record();
    EXPECT_THROW(MiniseedRecordHeader::read(std::span(whole).first(511)), decoding_error);
}

TEST(MiniseedRecordHeader, WritesCodesBlankPaddedOrRefusesThemWhole) {
    auto bytes = record();
    MiniseedRecordHeader::writeCodes(bytes, "XX", "AB", "", "HNZ");
    EXPECT_EQ(MiniseedRecordHeader::read(bytes).streamId(), "XX.AB..HNZ");
    // From byte 8 on: five characters of station, two of location, three of channel, two of
    // network. The five blanks are three after AB and two for the empty location.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 8, 12), "AB     HNZXX");

    struct Refused {
        const char *network, *station, *location, *channel;
    };
    // Of the four codes only the location may be empty. The others fail for being empty, too long,
    // in lower case or holding a slash.
    for (const Refused& codes : {Refused{"", "AB", "", "HHZ"}, Refused{"XXX", "AB", "", "HHZ"},
                                 Refused{"XX", "ABCDEF", "", "HHZ"}, Refused{"XX", "", "", "HHZ"},
                                 Refused{"XX", "ab", "", "HHZ"}, Refused{"XX", "A/B", "", "HHZ"},
                                 Refused{"XX", "AB", "000", "HHZ"}, Refused{"XX", "AB", "", "HHZ1"}}) {
        SCOPED_TRACE(codes.station);
        auto copy = bytes;
        EXPECT_THROW(MiniseedRecordHeader::writeCodes(copy, codes.network, codes.station, codes.location, codes.channel),
                     format_error);
        // The codes are checked before any byte is written, so a refused call leaves the record as
        // it was.
        EXPECT_EQ(copy, bytes);
    }
}

} // namespace

// The rate factor and multiplier pair read back by the reference library gives every rate of the
// table exactly, from 0.1 Hz to the 512 kHz of the fastest recorder.
TEST(MiniseedRecordHeaderRate, TableOfRatesReadsBackExactlyInLibmseed) {
    // The header holds two signed 16-bit numbers, so 512000 needs a product, while 0.1 and 250 / 3
    // need a division.
    const double rates[] = {0.1, 1, 40, 250.0 / 3.0, 100, 250, 1000, 40000, 128000, 256000, 512000};
    for (const double rate : rates) {
        SCOPED_TRACE(rate);
        MiniseedCoder coder;
        coder.setRecordLength(512);
        // The record is built at 100 Hz whatever the case; writeSampleRate() then replaces the
        // rate in the finished copy.
        coder.setRate(100);
        coder.setIds("MV01", "", "HHZ", "XX");
        coder.startRecord(MiniseedCoder::kSteim2, 1300000000, 0);
        const std::vector<int32_t> samples(50, 7);
        coder.pack(samples);
        coder.finish();
        std::vector<std::byte> record(coder.record().begin(), coder.record().end());
        EXPECT_TRUE(MiniseedRecordHeader::writeSampleRate(record, rate).exact);
        libmseedpeer::Record read;
        ASSERT_TRUE(libmseedpeer::unpack(record, read));
        // Compared without tolerance on purpose: the pair has to give back the very same double.
        EXPECT_EQ(read.rate, rate);
        EXPECT_EQ(MiniseedRecordHeader::read(record).sampleRate, rate);
    }
}

TEST(MiniseedRecordHeaderRate, RatesWithoutAnExactPairGetTheNearest) {
    // A prime above 16 bits has no factor pair; 1/3 of a hertz has one (factor -3).
    const auto prime = MiniseedRecordHeader::ratePair(32771);
    EXPECT_FALSE(prime.exact);
    // 1.0 / 3.0 is itself a rounded double, yet it counts as exact, because a factor of -3 means
    // one sample in three seconds.
    const auto third = MiniseedRecordHeader::ratePair(1.0 / 3.0);
    EXPECT_TRUE(third.exact);
    EXPECT_EQ(third.factor, -3);
    EXPECT_EQ(third.multiplier, 1);
}
