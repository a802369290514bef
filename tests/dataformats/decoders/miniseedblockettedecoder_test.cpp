/*
 * Checks the miniSEED decoder against two sources of truth: records that libmseed packs and reads
 * back itself, and 512-byte records put together byte by byte. For the first, packWithReference
 * turns a generated signal into records plus libmseed's reading of them, and a parameterised test
 * decodes these in order with one decoder. For the second, RecordBuilder starts from a complete
 * header, each test changes the few bytes it is about, and the Steim-2 cases go through
 * decodeBothWays, which compares both unpacking ways before the test sees a result. The way is
 * chosen by a static switch on the decoder, so a PortableUnpacking guard has to be alive before
 * decode is called. Refusals are expected as decoding_error; an exception of another type fails
 * the test.
 */
#include "dataformats/decoders/miniseedblockettedecoder.h"

#include "common/errors.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <libmseed.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

namespace {

using boost::posix_time::ptime;

const ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Steim-2 words are unpacked with vector instructions where the processor has them, else the
// portable way; every record below is decoded both ways, which must agree.
class PortableUnpacking {
public:
    // The switch is static, so it applies to every decoder until the guard ends. The destructor
    // turns vector unpacking back on instead of restoring an earlier setting, so an inner guard
    // would undo an outer one.
    explicit PortableUnpacking(bool portable) { MiniseedBlocketteDecoder::allowVectorUnpacking(!portable); }
    ~PortableUnpacking() { MiniseedBlocketteDecoder::allowVectorUnpacking(true); }
};

// ---- records packed by the reference library ----

struct ReferenceRecord {
    // The exact bytes handed to the decoder. The other fields hold what libmseed read back from
    // them, not what went into the packer.
    byte_array bytes;
    std::vector<int32_t> samples;
    // hptime_t counts microseconds since 1970, which is why the test can compare it directly with
    // a microsecond difference from kEpoch.
    hptime_t start = 0;
    double rate = 0;
};

// Called by msr_pack once per finished record, with the pointer given to msr_pack as target. The
// record buffer belongs to libmseed and does not outlive the packing, so the bytes are copied
// here.
void collectRecord(char* record, int length, void* target) {
    auto* records = static_cast<std::vector<byte_array>*>(target);
    const auto* first = reinterpret_cast<const std::byte*>(record);
    records->emplace_back(first, first + length);
}

// 512-byte Steim-2 records with blockette 1000, as the reference library packs them, each decoded
// back by the same library.
std::vector<ReferenceRecord> packWithReference(std::vector<int32_t> samples, int rate, const char* start) {
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strcpy(msr->station, "ST01");
    std::strcpy(msr->location, "00");
    std::strcpy(msr->channel, "HHZ");
    msr->dataquality = 'D';
    msr->starttime = ms_timestr2hptime(const_cast<char*>(start));
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    // 1 asks for big-endian data, the byte order RecordBuilder writes as well.
    msr->byteorder = 1;
    // The record only borrows the vector's memory. The vector is taken by value because
    // datasamples is a pointer to non-const data.
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';

    std::vector<byte_array> packed;
    int64_t packedSamples = 0;
    // The 1 is the flush flag: without it the samples that do not fill a last record would stay
    // unpacked, and the sample count below would fall short.
    const int count = msr_pack(msr, collectRecord, &packed, &packedSamples, 1, 0);
    // msr_free also frees datasamples. This memory belongs to the vector, so the pointer is
    // cleared first; otherwise it would be freed twice.
    msr->datasamples = nullptr;
    msr_free(&msr);
    EXPECT_EQ(count, static_cast<int>(packed.size()));
    EXPECT_EQ(packedSamples, static_cast<int64_t>(samples.size()));

    std::vector<ReferenceRecord> result;
    for (auto& bytes : packed) {
        // Starting from null makes msr_unpack allocate a new MSRecord, which the loop frees at its
        // end.
        MSRecord* unpacked = nullptr;
        // The first flag, 1, asks for the samples to be unpacked too; with 0 only the header would
        // be read and datasamples would hold nothing to compare.
        EXPECT_EQ(msr_unpack(reinterpret_cast<char*>(bytes.data()), 512, &unpacked, 1, 0), MS_NOERROR);
        ReferenceRecord r;
        r.bytes = bytes;
        const auto* values = static_cast<const int32_t*>(unpacked->datasamples);
        // The samples are copied out here because msr_free below releases the array they sit in.
        r.samples.assign(values, values + unpacked->numsamples);
        r.start = unpacked->starttime;
        r.rate = unpacked->samprate;
        msr_free(&unpacked);
        result.push_back(std::move(r));
    }
    return result;
}

// A named generator. The name becomes part of a gtest case name, so it must consist of letters,
// digits or underscores and be unique within kSignals.
struct Signal {
    const char* name;
    std::function<std::vector<int32_t>(int count)> make;
};

std::vector<int32_t> randomWalk(int count) {
    // Steps of every magnitude, so that every Steim-2 word layout occurs.
    std::mt19937 rng(7);
    // k picks the size of a step first, so small steps are as frequent as large ones; drawing from
    // the widest range directly would almost never give a 4-bit difference. For k = 3 the step
    // lies in -8..7, exactly the 4-bit range, and for k = 27 it needs 28 bits.
    std::uniform_int_distribution<int> bits(0, 27);
    std::vector<int32_t> v(count);
    int64_t x = 0;
    for (auto& s : v) {
        const int k = bits(rng);
        x += std::uniform_int_distribution<int64_t>(-(int64_t(1) << k), (int64_t(1) << k) - 1)(rng);
        // Keeps the walk inside the 30-bit range. Clamping can only shorten a step, so the
        // difference stays small enough for Steim-2.
        x = std::clamp<int64_t>(x, -(int64_t(1) << 28), (int64_t(1) << 28));
        s = static_cast<int32_t>(x);
    }
    return v;
}

std::vector<int32_t> fullRange(int count) {
    // Reaches both ends of the 30-bit range with differences that still fit Steim-2.
    constexpr double kAmplitude = 1 << 29;
    std::vector<int32_t> v(count);
    for (int i = 0; i < count; ++i) {
        // Eight samples per period give 0, 0.707, 1, 0.707, 0 and so on, times 2^29. The largest
        // difference is about 0.707 * 2^29 = 379625062, below the 30-bit limit of 536870911.
        const double x = std::round(kAmplitude * std::sin(2 * M_PI * i / 8));
        // The upper end of a signed 30-bit value is 2^29 - 1, so the peak at i = 2 becomes
        // 536870911, while the trough at i = 6 keeps -536870912.
        v[i] = static_cast<int32_t>(std::clamp(x, -kAmplitude, kAmplitude - 1));
    }
    return v;
}

// The constant signal has differences of zero throughout, and the step has a single difference of
// 399995 between two runs of zeros, so a wide word follows densely packed ones.
const Signal kSignals[] = {
    {"Random", randomWalk},
    {"Constant", [](int n) { return std::vector<int32_t>(n, -123456); }},
    {"Step",
     [](int n) {
         std::vector<int32_t> v(n, 5);
         std::fill(v.begin() + n / 2, v.end(), 400000);
         return v;
     }},
    {"FullRange", fullRange},
};

struct AgreementCase {
    Signal signal;
    int rate;
    bool portable;
};

class MiniseedAgreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(MiniseedAgreement, DecodesWhatTheReferenceLibraryPacks) {
    const auto& c = GetParam();
    // One Steim-2 record of 512 bytes holds at most 721 samples (103 data words of seven), so 6000
    // samples always spread over several records.
    const auto input = c.signal.make(6000);
    const auto records = packWithReference(input, c.rate, "2026-12-13T10:20:30.000000");
    ASSERT_GT(records.size(), 1u);

    // Held until the test ends, so the whole sequence of records is decoded in one way.
    PortableUnpacking way(c.portable);
    // One decoder serves all records, so anything left over from the previous record would show up
    // as a mismatch in the next.
    MiniseedBlocketteDecoder decoder;
    std::vector<int32_t> all;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const auto& r = records[i];
        ASSERT_TRUE(decoder.decode(r.bytes));
        const QVector<int> samples = decoder.samples();
        EXPECT_EQ(std::vector<int32_t>(samples.begin(), samples.end()), r.samples);
        EXPECT_EQ(decoder.samplingRate(), static_cast<int>(r.rate));
        // Rates of 100, 250 and 1000 Hz put samples 10000, 4000 and 1000 microseconds apart. These
        // are multiples of the header's 100-microsecond unit, so the start times can be compared
        // exactly.
        EXPECT_EQ((decoder.startTime().toPtime(decoder.samplingRate()) - kEpoch).total_microseconds(), r.start);
        EXPECT_EQ(decoder.stationCode(), "ST01");
        EXPECT_EQ(decoder.locationCode(), "00");
        EXPECT_EQ(decoder.channelCode(), "HHZ");
        EXPECT_EQ(decoder.networkCode(), "XX");
        EXPECT_TRUE(decoder.metadata().empty());
        all.insert(all.end(), samples.begin(), samples.end());
    }
    // The comparison with libmseed's samples covers each record by itself; this one shows that
    // nothing is lost or doubled at the boundaries between records.
    EXPECT_EQ(all, input);
}

std::vector<AgreementCase> agreementCases() {
    std::vector<AgreementCase> cases;
    // Four signals, three rates and two ways give 24 cases.
    for (const auto& s : kSignals)
        for (int rate : {100, 250, 1000})
            for (bool portable : {false, true})
                cases.push_back({s, rate, portable});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, MiniseedAgreement, testing::ValuesIn(agreementCases()),
                         [](const auto& info) {
                             // Builds names such as FullRange250Portable. gtest requires them to
                             // be unique, hence the rate and the way in the name.
                             return std::string(info.param.signal.name) + std::to_string(info.param.rate) +
                                    (info.param.portable ? "Portable" : "");
                         });

// ---- hand-built records ----

// A 512-byte record with the header fields the decoder reads and blockette 1000 (Steim-2) at 48.
class RecordBuilder {
public:
    // The 20 bytes of text are sequence number (6), quality and a blank, station (5), location
    // (2), channel (3) and network (2). The numbers after them give day 347 of 2026 (13 December),
    // no samples, factor 100 with multiplier 1, and data from byte 64. Encoding 11 at byte 52 is
    // Steim-2.
    RecordBuilder() : bytes_(512) {
        std::memcpy(bytes_.data(), "000042D ST01 00HHZXX", 20);
        put16(20, 2026);
        put16(22, 347);
        put16(30, 0);
        put16(32, 100);
        put16(34, 1);
        put16(44, 64);
        blockette(48, 1000);
        bytes_[48 + 4] = std::byte{11};
    }

    // Copies the characters without the terminating zero and without padding, so blanks must be
    // part of the text.
    RecordBuilder& text(size_t at, const char* text) {
        std::memcpy(bytes_.data() + at, text, std::strlen(text));
        return *this;
    }
    RecordBuilder& put8(size_t at, uint8_t v) {
        bytes_[at] = std::byte{v};
        return *this;
    }
    // Big-endian, high byte first. Like the other setters it returns a reference for chaining;
    // `auto r = RecordBuilder().count(4)` copies the object, so r does not refer to the dead
    // temporary.
    RecordBuilder& put16(size_t at, uint16_t v) {
        bytes_[at] = std::byte(v >> 8);
        bytes_[at + 1] = std::byte(v & 0xff);
        return *this;
    }
    RecordBuilder& put32(size_t at, uint32_t v) {
        put16(at, static_cast<uint16_t>(v >> 16));
        return put16(at + 2, static_cast<uint16_t>(v & 0xffff));
    }
    // Points the header's first-blockette field at `at` and writes only the type there. Bytes of a
    // blockette written earlier stay in place but are no longer what the header points to.
    RecordBuilder& blockette(size_t at, uint16_t type) {
        put16(46, static_cast<uint16_t>(at));
        return put16(at, type);
    }
    // Sets the header's count alone. It is not checked against the words, which lets a test make
    // the two disagree.
    RecordBuilder& count(uint16_t n) { return put16(30, n); }
    // Steim-2 frame 0 constants.
    RecordBuilder& constants(int32_t x0, int32_t xn) {
        // The constants take words 1 and 2 of frame 0, whose nibbles stay 0. Differences in frame
        // 0 therefore start at word 3, in later frames at word 1.
        put32(64 + 4, static_cast<uint32_t>(x0));
        return put32(64 + 8, static_cast<uint32_t>(xn));
    }
    // Data word `word` of `frame` with its 2-bit nibble.
    RecordBuilder& word(int frame, int word, unsigned nibble, uint32_t value) {
        // Word 0 of a frame holds the sixteen nibbles, so `word` must lie in 1..15; 0 would
        // overwrite them. Frame 1 starts at 64 + 64 = 128.
        const size_t frameAt = 64 + 64 * static_cast<size_t>(frame);
        uint32_t nibbles = (std::to_integer<uint32_t>(bytes_[frameAt]) << 24) | (std::to_integer<uint32_t>(bytes_[frameAt + 1]) << 16) |
                           (std::to_integer<uint32_t>(bytes_[frameAt + 2]) << 8) | std::to_integer<uint32_t>(bytes_[frameAt + 3]);
        // Clears the old nibble first, so a second call for the same word replaces it. Nibble 0
        // belongs to the top two bits; for word 3 the shift is 30 - 6 = 24, and nibble 1 adds
        // 0x01000000.
        nibbles &= ~(3u << (30 - 2 * word));
        nibbles |= nibble << (30 - 2 * word);
        put32(frameAt, nibbles);
        return put32(frameAt + 4 * static_cast<size_t>(word), value);
    }
    const byte_array& bytes() const { return bytes_; }

private:
    byte_array bytes_;
};

// Four 8-bit differences in one word.
uint32_t fourBytes(int8_t a, int8_t b, int8_t c, int8_t d) {
    // The step through uint8_t stops a negative value from spreading ones over its neighbours:
    // fourBytes(-50, 1, -2, -2) is 0xCE01FEFE.
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Every hand-built record is decoded both ways, which must agree.
struct Outcome {
    QVector<int> samples;
    int sampleCount = 0; // the header's
    // Empty means the record was decoded; samples stay empty after a refusal.
    std::string error;
};

// Index 0 holds the result with vector unpacking allowed, index 1 the portable one. A difference
// in samples or in the text of the error fails the calling test, and the first result is returned.
Outcome decodeBothWays(const byte_array& record) {
    Outcome outcomes[2];
    for (bool portable : {false, true}) {
        PortableUnpacking way(portable);
        MiniseedBlocketteDecoder decoder;
        try {
            decoder.decode(record);
            outcomes[portable].samples = decoder.samples();
            outcomes[portable].sampleCount = decoder.sampleCount();
        } catch (const decoding_error& e) {
            outcomes[portable].error = e.what();
        }
    }
    EXPECT_EQ(outcomes[0].samples, outcomes[1].samples);
    EXPECT_EQ(outcomes[0].error, outcomes[1].error);
    return outcomes[0];
}

std::string decodeError(const byte_array& record) {
    const Outcome outcome = decodeBothWays(record);
    // The placeholder makes a record that should have been refused show up as a readable mismatch
    // of texts.
    return outcome.error.empty() ? "(decoded)" : outcome.error;
}

QVector<int> decodedSamples(const byte_array& record) {
    const Outcome outcome = decodeBothWays(record);
    EXPECT_EQ(outcome.error, "");
    return outcome.samples;
}

} // namespace

TEST(MiniseedBlocketteDecoder, FirstDifferenceLinksToPreviousRecordAndIsIgnored) {
    // The first difference, -50, leads from a previous value of 150 to X0 = 100 and must not be
    // added again. The others give 101, 99 and 97, the last being XN.
    auto r = RecordBuilder().count(4).constants(100, 97).word(0, 3, 1, fourBytes(-50, 1, -2, -2));
    EXPECT_EQ(decodedSamples(r.bytes()), QVector<int>({100, 101, 99, 97}));
}

TEST(MiniseedBlocketteDecoder, DecodesEveryWordLayoutAcrossFrames) {
    // 30-bit, 2x15, 3x10 (nibble 10) and 5x6, 6x5, 7x4 (nibble 11); the last word sits in frame 1
    // after a run of zero differences.
    auto r = RecordBuilder();
    // Eight words of four zero differences fill the rest of frame 0 and supply the 32 in the count
    // below.
    for (int w = 8; w < 16; ++w)
        r.word(0, w, 1, 0);
    // The terms follow the words in order, 56 samples in all. In the words with nibble 2 or 3 the
    // top two bits select the layout. The 30-bit difference comes first and so counts as a sample
    // without changing a value.
    r.count(1 + 2 + 3 + 5 + 6 + 32 + 7)
                 .word(0, 3, 2, (1u << 30) | ((-300000000) & 0x3fffffff))
                 .word(0, 4, 2, (2u << 30) | ((uint32_t(-16384) & 0x7fff) << 15) | 16383)
                 .word(0, 5, 2, (3u << 30) | ((uint32_t(-512) & 0x3ff) << 20) | (511u << 10) | 1)
                 .word(0, 6, 3, (0u << 30) | (uint32_t(-32 & 0x3f) << 24) | (31u << 18) | (1u << 12) | (2u << 6) | 3)
                 .word(0, 7, 3, (1u << 30) | (uint32_t(-16 & 0x1f) << 25) | (15u << 20) | (1u << 15) | (1u << 10) | (1u << 5) | 1)
                 .word(1, 1, 3, (2u << 30) | (uint32_t(-8 & 0xf) << 24) | (7u << 20) | (1u << 16) | (1u << 12) | (1u << 8) | (1u << 4) | 1);
    QVector<int> expected{1000};
    // The 16 differences of words 4 to 7 (2 + 3 + 5 + 6), each layout beginning with the lowest
    // and highest value its width can hold. They add up to 7, so the run of zeros repeats 1007.
    for (int d : {-16384, 16383, -512, 511, 1, -32, 31, 1, 2, 3, -16, 15, 1, 1, 1, 1})
        expected.append(expected.back() + d);
    expected += QVector<int>(32, expected.back());
    for (int d : {-8, 7, 1, 1, 1, 1, 1})
        expected.append(expected.back() + d);
    // XN must equal the last sample, 1000 + 7 + 4 = 1011, or the record is refused.
    r.constants(1000, expected.back());
    EXPECT_EQ(decodedSamples(r.bytes()), expected);
}

TEST(MiniseedBlocketteDecoder, KeepsOnlyTheHeaderCountOfSamples) {
    // The last word holds more differences than samples remain: the surplus is not a sample.
    auto r = RecordBuilder().count(6).constants(10, 15).word(0, 3, 1, fourBytes(0, 1, 1, 1)).word(0, 4, 1, fourBytes(1, 1, 0, 0));
    EXPECT_EQ(decodedSamples(r.bytes()), QVector<int>({10, 11, 12, 13, 14, 15}));
}

TEST(MiniseedBlocketteDecoder, RefusesBrokenSteimFrames) {
    // The number after mask-1 matches the samples still missing: 8 - 4 = 4 after one good word, 5
    // - 0 = 5 with none. The case with its bad word in frame 2 is refused in frame 0, because word
    // 3 there already has nibble 0. In the mismatch case the sums reach 8 while XN is 9, and
    // HHZ/42 are channel and sequence number.
    struct Case {
        const char* name;
        RecordBuilder record;
        std::string text;
    } cases[] = {
        {"NibbleZeroAmongSamples", RecordBuilder().count(8).constants(0, 0).word(0, 3, 1, 0).word(0, 4, 0, 0),
         "Miniseed unpack error: invalid mask-1 4, frame=0"},
        {"NibbleTwoDnibZero", RecordBuilder().count(8).constants(0, 0).word(0, 3, 1, 0).word(1, 1, 1, 0).word(0, 4, 2, 0),
         "Miniseed unpack error: invalid 101530-mask-2, frame=0"},
        {"NibbleThreeDnibThreeInFrameTwo", RecordBuilder().count(5).constants(0, 0).word(2, 1, 3, 0xC0000000),
         "Miniseed unpack error: invalid mask-1 5, frame=0"},
        {"NibbleThreeDnibThree", RecordBuilder().count(5).constants(0, 0).word(0, 3, 3, 0xC0000000),
         "Miniseed unpack error: invalid 456-mask-2, frame=0"},
        {"LastValueMismatch", RecordBuilder().count(4).constants(5, 9).word(0, 3, 1, fourBytes(0, 1, 1, 1)),
         "Inconsistency in MiniseedBlocketteDecoder::parseBlockette: last value mismatch: 8/9(HHZ/42)"},
        {"UnknownBlockette", RecordBuilder().blockette(48, 1001), "Unknown blockette id: 1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole texts are compared, so a change of wording in the decoder has to be repeated here.
        EXPECT_EQ(decodeError(c.record.bytes()), c.text);
    }
}

TEST(MiniseedBlocketteDecoder, NeverExaminesWordsAfterTheLastSample) {
    // Word 3 supplies all four samples. Word 4 with nibble 0 and word 5 with nibble 3 and top bits
    // 11 would each be refused if they were looked at, as the test above shows.
    auto r = RecordBuilder().count(4).constants(1, 4).word(0, 3, 1, fourBytes(9, 1, 1, 1)).word(0, 4, 0, 0xffffffff).word(0, 5, 3, 0xffffffff);
    EXPECT_EQ(decodedSamples(r.bytes()), QVector<int>({1, 2, 3, 4}));
}

TEST(MiniseedBlocketteDecoder, ReadsHeaderFields) {
    auto r = RecordBuilder();
    r.text(0, " 12x45D A    B CH NN"); // atoi stops at the x
    // Fraction counts 1/10000 s, so 5000 is half a second, which at 100 Hz is sample 50 of the
    // second that begins 2021.
    r.put16(20, 2021).put16(22, 1).put8(24, 0).put8(25, 0).put8(26, 0).put16(28, 5000);
    MiniseedBlocketteDecoder decoder;
    ASSERT_TRUE(decoder.decode(r.bytes()));
    // The codes below are expected without the blanks that pad them to their fixed widths.
    EXPECT_EQ(decoder.sequenceNumber(), 12);
    EXPECT_EQ(decoder.stationCode(), "A");
    EXPECT_EQ(decoder.locationCode(), "B");
    EXPECT_EQ(decoder.channelCode(), "CH");
    EXPECT_EQ(decoder.networkCode(), "NN");
    EXPECT_EQ(decoder.samplingRate(), 100);
    EXPECT_EQ(decoder.startTime(), (SampleTime{1609459200, 50}));
    EXPECT_TRUE(decoder.samples().isEmpty());
}

TEST(MiniseedBlocketteDecoder, StartTimeAndRate) {
    // The sample index is fraction * rate / 10000, rounded: 25 * 200 / 10000 = 0.5 becomes 1, and
    // 9999 * 100 / 10000 = 99.99 becomes 100, which at 100 Hz is index 0 of the next second. A
    // negative factor or multiplier divides, so 1000 with -4 and -2 with 500 both give 250. A
    // factor of 0 gives rate 0 and index 0.
    struct Case {
        const char* name;
        uint16_t year, day;
        uint8_t hour, minute, second;
        uint16_t fraction, factor, multiplier;
        SampleTime expected;
        int rate;
    } cases[] = {
        {"Day1Of2021Half", 2021, 1, 0, 0, 0, 5000, 100, 1, {1609459200, 50}, 100},
        {"LeapDay2024", 2024, 60, 12, 30, 15, 0, 100, 1, {1709209815, 0}, 100},
        {"EndOf2099", 2099, 365, 23, 59, 59, 0, 1, 1, {4102444799, 0}, 1},
        {"HalfSampleRoundsAway", 2021, 1, 0, 0, 0, 25, 200, 1, {1609459200, 1}, 200},
        {"RoundsIntoNextSecond", 2021, 1, 0, 0, 0, 9999, 100, 1, {1609459201, 0}, 100},
        {"FactorTimesMultiplier", 2021, 1, 0, 0, 0, 0, 50, 4, {1609459200, 0}, 200},
        {"FactorZero", 2021, 1, 0, 0, 0, 5000, 0, 1, {1609459200, 0}, 0},
        {"DividingMultiplier", 2021, 1, 0, 0, 0, 5000, 1000, uint16_t(-4), {1609459200, 125}, 250},
        {"DividingFactor", 2021, 1, 0, 0, 0, 0, uint16_t(-2), 500, {1609459200, 0}, 250},
        {"FastRecorder", 2021, 1, 0, 0, 0, 0, 32000, 4, {1609459200, 0}, 128000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = RecordBuilder().put16(20, c.year).put16(22, c.day).put8(24, c.hour).put8(25, c.minute).put8(26, c.second);
        r.put16(28, c.fraction).put16(32, c.factor).put16(34, c.multiplier);
        MiniseedBlocketteDecoder decoder;
        ASSERT_TRUE(decoder.decode(r.bytes()));
        EXPECT_EQ(decoder.startTime(), c.expected);
        EXPECT_EQ(decoder.samplingRate(), c.rate);
    }
}

// 83.333… Hz (250 / 3) has no place on the whole-rate sample clock: refused by name, not taken as
// another rate.
TEST(MiniseedBlocketteDecoder, RateThatIsNotWholeIsRefusedByName) {
    auto r = RecordBuilder().put16(32, 250).put16(34, uint16_t(-3));
    MiniseedBlocketteDecoder decoder;
    try {
        decoder.decode(r.bytes());
        // FAIL returns from the test instead of throwing, so the handler below sees only what
        // decode throws.
        FAIL() << "decoded";
    } catch (const decoding_error& e) {
        EXPECT_NE(std::string(e.what()).find("83.333"), std::string::npos) << e.what();
    }
}

TEST(MiniseedBlocketteDecoder, PayloadsOfOtherBlockettes) {
    MiniseedBlocketteDecoder decoder;

    // The field 6 bytes into blockette 2000 is the offset of its data. Everything from byte 80 to
    // the end of the record is the payload, 512 - 80 = 432 bytes.
    auto opaque = RecordBuilder().blockette(48, 2000).put16(48 + 6, 80);
    ASSERT_TRUE(decoder.decode(opaque.bytes()));
    EXPECT_EQ(decoder.metadata(), byte_array(opaque.bytes().begin() + 80, opaque.bytes().end()));
    EXPECT_EQ(decoder.metadata().size(), 432u);

    // Encoding 0 is ASCII. The header count then limits bytes, so 5 cuts the text down to "hello".
    auto ascii = RecordBuilder().put8(48 + 4, 0).put16(44, 100).count(5);
    ascii.text(100, "hello world");
    ASSERT_TRUE(decoder.decode(ascii.bytes()));
    EXPECT_EQ(decoder.metadata(), toByteArray("hello"));
    EXPECT_TRUE(decoder.samples().isEmpty());

    // Count 50 reaches past the end of the record; from offset 510 only two bytes are left, and
    // the payload is shortened to them instead of being refused.
    auto asciiAtEnd = RecordBuilder().put8(48 + 4, 0).put16(44, 510).count(50);
    ASSERT_TRUE(decoder.decode(asciiAtEnd.bytes()));
    EXPECT_EQ(decoder.metadata().size(), 2u);

    // A data encoding that is neither ASCII nor Steim-2 still decodes as a header, with neither
    // samples nor metadata.
    auto otherEncoding = RecordBuilder().put8(48 + 4, 10).count(100);
    ASSERT_TRUE(decoder.decode(otherEncoding.bytes()));
    EXPECT_TRUE(decoder.samples().isEmpty());
    EXPECT_TRUE(decoder.metadata().empty());

    // Results of an earlier record never leak into the next.
    ASSERT_TRUE(decoder.decode(RecordBuilder().count(4).constants(1, 4).word(0, 3, 1, fourBytes(0, 1, 1, 1)).bytes()));
    ASSERT_TRUE(decoder.decode(opaque.bytes()));
    EXPECT_TRUE(decoder.samples().isEmpty());
}

TEST(MiniseedBlocketteDecoder, RefusesOffsetsOutsideTheRecord) {
    // The offsets sit just past what fits. At 511 one byte is left for a two-byte type; at 509 the
    // type fits but the 8-byte blockette 1000 does not; at 506 the data offset field of blockette
    // 2000 would start at byte 512.
    struct Case {
        const char* name;
        RecordBuilder record;
    } cases[] = {
        {"BlocketteOffset", RecordBuilder().put16(46, 511)},
        {"BlocketteOffsetFarOut", RecordBuilder().put16(46, 60000)},
        {"Blockette1000Cut", RecordBuilder().blockette(509, 1000)},
        {"Blockette2000Cut", RecordBuilder().blockette(506, 2000)},
        {"OpaqueOffset", RecordBuilder().blockette(48, 2000).put16(48 + 6, 513)},
        {"AsciiDataOffset", RecordBuilder().put8(48 + 4, 0).put16(44, 600).count(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(MiniseedBlocketteDecoder().decode(c.record.bytes()), decoding_error);
    }
    byte_array shortRecord = RecordBuilder().bytes();
    // Shorter than the 48-byte fixed header, so the header fields themselves are not all there.
    shortRecord.resize(40);
    EXPECT_THROW(MiniseedBlocketteDecoder().decode(shortRecord), decoding_error);
}

// A damaged header is refused as undecodable instead of becoming a time or rate that fails later,
// outside the decoder's error family.
TEST(MiniseedBlocketteDecoder, RefusesImpossibleTimesAndRates) {
    // Each row changes one quantity to a value outside its range. The rate row gives 32767 *
    // 32767, about 1.07 * 10^9 Hz. The accepted edges further down include second 60, which a leap
    // second produces, and day 366 of the year 2100.
    struct Case {
        const char* name;
        RecordBuilder record;
    } cases[] = {
        {"YearZero", RecordBuilder().put16(20, 0)},
        {"Year1899", RecordBuilder().put16(20, 1899)},
        {"Year2101", RecordBuilder().put16(20, 2101)},
        {"YearFarOut", RecordBuilder().put16(20, 65535)},
        {"DayZero", RecordBuilder().put16(22, 0)},
        {"Day367", RecordBuilder().put16(22, 367)},
        {"Hour24", RecordBuilder().put8(24, 24)},
        {"Minute60", RecordBuilder().put8(25, 60)},
        {"Second61", RecordBuilder().put8(26, 61)},
        {"Fraction10000", RecordBuilder().put16(28, 10000)},
        {"RateAboveAMegahertz", RecordBuilder().put16(32, 32767).put16(34, 32767)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(MiniseedBlocketteDecoder().decode(c.record.bytes()), decoding_error);
    }
    // The edges that recorders can write.
    for (const auto& edge : {RecordBuilder().put16(20, 1900).put16(22, 1), RecordBuilder().put16(20, 2100).put16(22, 366),
                             RecordBuilder().put8(24, 23).put8(25, 59).put8(26, 60).put16(28, 9999)})
        EXPECT_NO_THROW(MiniseedBlocketteDecoder().decode(edge.bytes()));
}

TEST(MiniseedBlocketteDecoder, CorruptRecordsDecodeOrAreRefusedNeverMore) {
    // Any byte of a record may be damaged on the way: the decoder either decodes or refuses, and
    // never reads outside the record (checked under the sanitizers).
    const auto records = packWithReference(randomWalk(2000), 100, "2026-12-13T10:20:30.000000");
    // Fixed seeds repeat the same damage on each run, so a failing round can be found again.
    std::mt19937 rng(3);
    std::uniform_int_distribution<size_t> position(0, 511);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 2000; ++round) {
        byte_array record = records[static_cast<size_t>(round) % records.size()].bytes;
        // One to four bytes are overwritten. Positions may coincide and a new value may equal the
        // old one, so some rounds change less.
        for (int k = 0; k < 1 + round % 4; ++k)
            record[position(rng)] = std::byte(value(rng));
        const Outcome outcome = decodeBothWays(record);
        if (outcome.error.empty()) {
            // Fewer samples than the count are fine, for example when the damage hits the encoding
            // byte; more would mean the decoder ran past the header's limit.
            EXPECT_LE(outcome.samples.size(), outcome.sampleCount);
        }
    }
}
