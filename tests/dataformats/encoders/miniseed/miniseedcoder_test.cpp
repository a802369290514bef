/*
 * Checks the miniSEED encoder by looking at the bytes of single records and by having whole
 * signals read back. A coder is configured by makeCoder, then goes through startRecord, pack and
 * finish for each record before record() is examined. packAll runs this cycle over a signal,
 * starting each new record at the time the coder has reached. The records then go to libmseed
 * through libmseedpeer, and for rates told by blockette 100 also to the project's header reader
 * and decoder, so writer and readers are held to the same rate.
 */
#include "dataformats/encoders/miniseed/miniseedcoder.h"
#include "dataformats/decoders/miniseedblockettedecoder.h"
#include "dataformats/miniseedrecordheader.h"

#include "support/libmseedpeer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The coder counts seconds from the recorder epoch. Tests keep Unix seconds and subtract this
// offset when they call startRecord.
constexpr int64_t kGps = MiniseedCoder::kGpsEpochOffset;
// 2021-03-14 15:09:26 UTC
constexpr int64_t kUnixStart = 1615734566;

// Header numbers and Steim words are stored high byte first, so 0x07 0xE5 at byte 20 reads as
// 2021.
uint32_t be16(std::span<const std::byte> r, size_t at) {
    return std::to_integer<uint32_t>(r[at]) << 8 | std::to_integer<uint32_t>(r[at + 1]);
}
uint32_t be32(std::span<const std::byte> r, size_t at) { return be16(r, at) << 16 | be16(r, at + 2); }
std::string text(std::span<const std::byte> r, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(r.data()) + at, n);
}

MiniseedCoder makeCoder(int rate, std::string_view station = "STA", std::string_view location = "00",
                        std::string_view channel = "HHZ") {
    MiniseedCoder coder;
    coder.reset();
    // EXPECT instead of ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(coder.setRecordLength(512));
    coder.setRate(rate);
    // The network is two blanks, which libmseed reads back as an empty code.
    coder.setIds(station, location, channel, "  ");
    return coder;
}

// Packs `samples` in pieces of `chunk`, closing records as the encoder does; returns the records.
std::vector<byte_array> packAll(MiniseedCoder& coder, const std::vector<int32_t>& samples, size_t chunk,
                                int64_t unixSeconds, int sampleIndex) {
    std::vector<byte_array> records;
    coder.startRecord(MiniseedCoder::kSteim2, unixSeconds - kGps, sampleIndex);
    // `chunk` must be above 0, or the loop would not advance.
    for (size_t at = 0; at < samples.size(); at += chunk) {
        std::span<const int32_t> rest(samples.data() + at, std::min(chunk, samples.size() - at));
        // Ends only because a fresh record takes at least one sample; if pack returned 0 right
        // after startRecord, this would loop forever.
        while (!rest.empty()) {
            // pack returns how many samples it took. Fewer than offered means that the rest needs
            // a new record, because this one is full or the next difference does not fit Steim-2.
            const int n = coder.pack(rest);
            rest = rest.subspan(n);
            if (!rest.empty()) {
                coder.finish();
                records.emplace_back(coder.record().begin(), coder.record().end());
                // By now seconds() and sampleIndex() have moved past the packed samples, so they
                // are the time of the first sample of the next record.
                coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
            }
        }
    }
    // Closes the last, partly filled record. An empty signal never gets here with samples, so it
    // yields no record.
    if (coder.sampleCount() > 0) {
        coder.finish();
        records.emplace_back(coder.record().begin(), coder.record().end());
    }
    return records;
}

TEST(MiniseedCoder, WritesTheFixedHeaderAndBothBlockettes) {
    // The codes have the wrong lengths on purpose: STATION7 is cut to STATI, while "0" and "HZ"
    // are filled up with blanks to two and three characters.
    MiniseedCoder coder = makeCoder(100, "STATION7", "0", "HZ");
    coder.startRecord(MiniseedCoder::kSteim2, kUnixStart - kGps, 37);
    const std::vector<int32_t> samples{1, 2, 3};
    ASSERT_EQ(coder.pack(samples), 3);
    coder.finish();
    const auto r = coder.record();
    ASSERT_EQ(r.size(), 512u);

    EXPECT_EQ(text(r, 0, 8), "000000D ");
    EXPECT_EQ(text(r, 8, 12), "STATI0 HZ   ");
    EXPECT_EQ(be16(r, 20), 2021u);
    EXPECT_EQ(be16(r, 22), 73u); // 14 March
    EXPECT_EQ(std::to_integer<int>(r[24]), 15);
    EXPECT_EQ(std::to_integer<int>(r[25]), 9);
    EXPECT_EQ(std::to_integer<int>(r[26]), 26);
    // Sample 37 at 100 Hz is 0.37 s, or 3700 units of 1/10000 s.
    EXPECT_EQ(be16(r, 28), 3700u);
    EXPECT_EQ(be16(r, 30), 3u);
    EXPECT_EQ(be16(r, 32), 100u);
    EXPECT_EQ(be16(r, 34), 1u);
    EXPECT_EQ(std::to_integer<int>(r[39]), 2);
    EXPECT_EQ(be16(r, 44), 64u);
    EXPECT_EQ(be16(r, 46), 48u);
    const byte_array blockettes(r.begin() + 48, r.begin() + 64);
    // Blockette 1000 at byte 48 leads to 56 and holds encoding 11, byte order 1 and length
    // exponent 9 (2^9 = 512). Blockette 1001 at 56 ends the chain and gives 7 frames, (512 - 64) /
    // 64.
    EXPECT_EQ(blockettes, bytesOf({0x03, 0xE8, 0, 56, 11, 1, 9, 0, 0x03, 0xE9, 0, 0, 0, 0, 0, 7}));

    // Starting another record without a reset raises the sequence number from 000000 to 000001.
    coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
    coder.finish();
    EXPECT_EQ(text(coder.record(), 0, 6), "000001");
}

TEST(MiniseedCoder, ConvertsRecorderSecondsToCalendarFields) {
    // Expected fields in UTC, with the day counted from 1 within the year. The rows stand on
    // either side of a year change and at leap days, including 2000, a leap year although it is
    // divisible by 100.
    struct Case {
        int64_t unixSeconds;
        unsigned year, doy, hour, minute, second;
    };
    const Case cases[] = {
        {315964800, 1980, 6, 0, 0, 0},    // the recorder epoch
        {951825599, 2000, 60, 11, 59, 59}, // 2000-02-29
        {1609459199, 2020, 366, 23, 59, 59},
        {1609459200, 2021, 1, 0, 0, 0},
        {4102444799, 2099, 365, 23, 59, 59},
    };
    for (const Case& c : cases) {
        // With rate 0 there is no sample clock, so the fraction has to be 0 as well.
        MiniseedCoder coder = makeCoder(0);
        coder.startRecord(MiniseedCoder::kSteim2, c.unixSeconds - kGps, 0);
        coder.finish();
        const auto r = coder.record();
        SCOPED_TRACE(c.unixSeconds);
        EXPECT_EQ(be16(r, 20), c.year);
        EXPECT_EQ(be16(r, 22), c.doy);
        EXPECT_EQ(std::to_integer<unsigned>(r[24]), c.hour);
        EXPECT_EQ(std::to_integer<unsigned>(r[25]), c.minute);
        EXPECT_EQ(std::to_integer<unsigned>(r[26]), c.second);
        EXPECT_EQ(be16(r, 28), 0u);
        EXPECT_EQ(be16(r, 34), 0u) << "a rate of 0 has multiplier 0";
    }
}

TEST(MiniseedCoder, ConstantInputPacksSevenZeroDifferencesPerWord) {
    MiniseedCoder coder = makeCoder(100);
    coder.startRecord(MiniseedCoder::kSteim2, 0, 0);
    const std::vector<int32_t> samples(20, -5);
    ASSERT_EQ(coder.pack(samples), 20);
    coder.finish();
    const auto r = coder.record();
    // Frame 0: nibbles 00 00 00 then 7 + 7 differences (4 bits) and 6 (5 bits), left-aligned.
    EXPECT_EQ(be32(r, 64), 0x03F00000u);
    EXPECT_EQ(be32(r, 68), static_cast<uint32_t>(-5)) << "X0";
    EXPECT_EQ(be32(r, 72), static_cast<uint32_t>(-5)) << "XN";
    // The top two bits of a word with nibble 3 choose the layout: 10 for seven 4-bit differences,
    // 01 for six of 5 bits. As the differences are zero, nothing else is set.
    EXPECT_EQ(be32(r, 76), 0x80000000u);
    EXPECT_EQ(be32(r, 80), 0x80000000u);
    EXPECT_EQ(be32(r, 84), 0x40000000u);
    EXPECT_EQ(be32(r, 88), 0u);
    EXPECT_EQ(be16(r, 30), 20u);
}

TEST(MiniseedCoder, FullRecordTakesNoMoreSamples) {
    MiniseedCoder coder = makeCoder(100);
    // The start at sample 95 makes the time cross a second: 95 + 721 = 816 samples at 100 Hz are 8
    // s and index 16.
    coder.startRecord(MiniseedCoder::kSteim2, 0, 95);
    const std::vector<int32_t> samples(1000, 42);
    // 13 words in frame 0 and 15 in each of the other six, seven samples each.
    EXPECT_EQ(coder.pack(samples), 721);
    EXPECT_TRUE(coder.isFull());
    // A full record takes nothing and leaves the time where it was, so a caller can offer the same
    // samples again after startRecord.
    EXPECT_EQ(coder.pack(samples), 0);
    EXPECT_EQ(coder.seconds(), 8);
    EXPECT_EQ(coder.sampleIndex(), 16);
    coder.finish();
    EXPECT_EQ(be16(coder.record(), 28), 9500u) << "the header keeps the record's first sample time";
    EXPECT_EQ(be16(coder.record(), 30), 721u);
}

TEST(MiniseedCoder, RefusesRecordLengthsThatAreNoPowerOfTwo) {
    MiniseedCoder coder;
    EXPECT_FALSE(coder.setRecordLength(500));
    EXPECT_TRUE(coder.setRecordLength(512));
    EXPECT_TRUE(coder.setRecordLength(4096));
}

struct Signal {
    const char* name;
    std::vector<int32_t> samples;
};

// The last signal jumps by more than a 30-bit difference can hold. Such a jump can only fall
// between records, since X0 stores the first sample whole and readers skip the first difference.
std::vector<Signal> signals() {
    using namespace libmseedpeer;
    return {
        {"random small", randomSignal(5000, 100)},
        {"random wide", randomSignal(5000, 1 << 20)},
        {"mixed widths", mixedWidthSignal(5000)},
        {"constant", constantSignal(3000, -123456)},
        {"step", stepSignal(5000, -300000, 700000, 250)},
        {"full range", fullRangeSignal(3000)},
        // Differences of up to 2^32 - 1: each of them has to begin a record.
        {"beyond 30 bits", stepSignal(200, INT32_MIN, INT32_MAX, 7)},
    };
}

TEST(MiniseedCoder, LibmseedReadsBackEverySignalWhateverThePieces) {
    constexpr int rate = 250;
    constexpr int firstIndex = 113;
    for (const Signal& signal : signals()) {
        // The sizes run from single samples to the whole signal at once, so record ends fall both
        // inside and at the edge of a piece; the decoded samples must not depend on that.
        for (size_t chunk : {size_t{1}, size_t{5}, size_t{333}, signal.samples.size()}) {
            SCOPED_TRACE(std::string(signal.name) + ", pieces of " + std::to_string(chunk));
            MiniseedCoder coder = makeCoder(rate, "XY12", "10", "BHN");
            const auto records = packAll(coder, signal.samples, chunk, kUnixStart, firstIndex);

            std::vector<int32_t> decoded;
            // Counts samples from the start of the second kUnixStart and predicts each record's
            // start. If the first record held 721 samples, the second would start at 113 + 721 =
            // 834, which at 250 Hz is 3 s and index 84.
            int64_t position = firstIndex;
            for (size_t i = 0; i < records.size(); ++i) {
                libmseedpeer::Record rec;
                ASSERT_TRUE(libmseedpeer::unpack(records[i], rec)) << "record " << i;
                // The number starts at 0 with a new coder and rises by one per record, also when a
                // record is closed early.
                EXPECT_EQ(rec.sequence, static_cast<int>(i));
                EXPECT_EQ(rec.station, "XY12");
                EXPECT_EQ(rec.location, "10");
                EXPECT_EQ(rec.channel, "BHN");
                EXPECT_EQ(rec.network, "");
                EXPECT_EQ(rec.rate, rate);
                EXPECT_EQ(rec.encoding, 11);
                EXPECT_EQ(rec.start, libmseedpeer::hptimeOf(kUnixStart + position / rate, position % rate, rate))
                    << "record " << i;
                position += static_cast<int64_t>(rec.samples.size());
                decoded.insert(decoded.end(), rec.samples.begin(), rec.samples.end());
            }
            EXPECT_EQ(decoded, signal.samples);
        }
    }
}

// A whole rate that no pair of 16-bit factor and multiplier gives (a prime above 32767) is told
// by blockette 100, which readers prefer; the data moves to the next frame boundary, byte 128, so
// a 512-byte record holds 6 frames. Records of a rate with an exact pair keep the layout above.
TEST(MiniseedCoder, RatesWithoutAnExactPairAreToldByBlockette100) {
    const std::vector<int32_t> signal = libmseedpeer::mixedWidthSignal(3000);
    // Primes above 32767: a product of factor and multiplier would need the prime itself as one of
    // the two, and a signed 16-bit field cannot hold it.
    for (const int rate : {32771, 65537, 100003, 999983}) {
        SCOPED_TRACE(rate);
        MiniseedCoder coder = makeCoder(rate);
        constexpr int firstIndex = 5;
        const auto records = packAll(coder, signal, 333, kUnixStart, firstIndex);
        ASSERT_GT(records.size(), 1u);

        std::vector<int32_t> decoded;
        int64_t position = firstIndex;
        for (const byte_array& record : records) {
            // Three blockettes now: 1000 at byte 48, 1001 at 56 and 100 at 64. The last one
            // occupies the place where data would otherwise begin, so data moves to 128 and (512 -
            // 128) / 64 = 6 frames remain.
            EXPECT_EQ(std::to_integer<int>(record[39]), 3);
            EXPECT_EQ(be16(record, 44), 128u);
            EXPECT_EQ(be16(record, 58), 64u); // 1001 leads to 100
            EXPECT_EQ(std::to_integer<int>(record[63]), 6);
            EXPECT_EQ(be16(record, 64), 100u);
            // 0 ends the chain of blockettes.
            EXPECT_EQ(be16(record, 66), 0u);

            libmseedpeer::Record rec;
            ASSERT_TRUE(libmseedpeer::unpack(record, rec));
            EXPECT_EQ(rec.rate, rate);
            EXPECT_EQ(rec.start, libmseedpeer::hptimeOf(kUnixStart + position / rate, position % rate, rate));
            position += static_cast<int64_t>(rec.samples.size());
            decoded.insert(decoded.end(), rec.samples.begin(), rec.samples.end());

            // Both of the project's own readers must also prefer blockette 100 to the factor and
            // multiplier, which cannot express these rates exactly.
            EXPECT_EQ(MiniseedRecordHeader::read(record).sampleRate, rate);
            MiniseedBlocketteDecoder ours;
            ASSERT_TRUE(ours.decode(record));
            EXPECT_EQ(ours.samplingRate(), rate);
        }
        EXPECT_EQ(decoded, signal);
    }
}

} // namespace
