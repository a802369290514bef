#include "dataformats/encoders/miniseed/miniseedcoder.h"

#include "common/contract.h"
#include "dataformats/miniseedrecordheader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kHeaderBytes = 64;
constexpr int kFrameWords = 16;
constexpr int kFrameBytes = 4 * kFrameWords;
// Blockette 100 (type, next, the rate as a float, flags, 3 reserved bytes) after 1000 and 1001.
constexpr int kRateBlocketteAt = kHeaderBytes;
constexpr int kRateBlocketteBytes = 12;
// The data then starts at the next frame boundary.
constexpr int kHeaderBytesWithRate = (kRateBlocketteAt + kRateBlocketteBytes + kFrameBytes - 1) / kFrameBytes * kFrameBytes;
constexpr int kMinRecordLength = 128;
constexpr int kMaxRecordLength = 4096;

// A difference fits a two's complement field of N bits when its magnitude (v ^ (v >> 31)) is
// below kFitsN.
constexpr uint32_t kFits4 = 1u << 3;
constexpr uint32_t kFits5 = 1u << 4;
constexpr uint32_t kFits6 = 1u << 5;
constexpr uint32_t kFits8 = 1u << 7;
constexpr uint32_t kFits10 = 1u << 9;
constexpr uint32_t kFits15 = 1u << 14;
constexpr uint32_t kFits30 = 1u << 29;

// The difference a - b as 32 bits and its magnitude. A field keeps only the low bits, which the
// wrapped difference shares with the true one; a true difference outside 32 bits gets the largest
// magnitude, which no layout takes.
inline void differenceOf(int32_t a, int32_t b, int32_t& difference, uint32_t& size) {
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    const uint32_t v = ua - ub;
    const bool wrapped = static_cast<int32_t>((ua ^ ub) & (ua ^ v)) < 0;
    const int32_t sv = static_cast<int32_t>(v);
    difference = sv;
    size = wrapped ? ~uint32_t(0) : static_cast<uint32_t>(sv ^ (sv >> 31));
}

// The low `width` bits of a difference, its two's complement field in a data word.
inline uint32_t field(int32_t v, int width) { return static_cast<uint32_t>(v) & ((1u << width) - 1u); }

inline int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct CivilDate {
    int year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a day counted from 1970-01-01.
CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int dayOfYear(const CivilDate& date) {
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return kDaysBefore[date.month - 1] + static_cast<int>(date.day) +
           (date.month > 2 && isLeapYear(date.year) ? 1 : 0);
}

template <size_t N>
void copyCode(std::array<char, N>& target, std::string_view code) {
    target.fill(' ');
    std::copy_n(code.begin(), std::min(code.size(), N), target.begin());
}

void put8(byte_array& record, int offset, uint32_t v) { record[offset] = static_cast<std::byte>(v & 0xFF); }

void put16(byte_array& record, int offset, uint32_t v) {
    put8(record, offset, v >> 8);
    put8(record, offset + 1, v);
}

template <size_t N>
void putText(byte_array& record, int offset, const std::array<char, N>& text) {
    for (size_t i = 0; i < N; ++i)
        record[offset + i] = static_cast<std::byte>(text[i]);
}

} // namespace

void MiniseedCoder::reset() { *this = MiniseedCoder(); }

bool MiniseedCoder::setRecordLength(int length) {
    const bool valid = length >= kMinRecordLength && length <= kMaxRecordLength &&
                       std::has_single_bit(static_cast<unsigned>(length));
    record_.assign(valid ? length : 0, std::byte{0});
    words_.assign(valid ? length / 4 : 0, 0);
    lengthExponent_ = valid ? static_cast<uint8_t>(std::countr_zero(static_cast<unsigned>(length))) : 0;
    return valid;
}

void MiniseedCoder::setRate(int rate) { rate_ = rate; }

void MiniseedCoder::setIds(std::string_view station, std::string_view location, std::string_view channel,
                           std::string_view network) {
    copyCode(station_, station);
    copyCode(location_, location);
    copyCode(channel_, channel);
    copyCode(network_, network);
}

void MiniseedCoder::startRecord(int encoding, int64_t secondsSince1980, int sampleIndex) {
    MORVEL_EXPECTS(!record_.empty());
    MORVEL_EXPECTS(encoding == kSteim2);
    encoding_ = encoding;
    seconds_ = secondsSince1980;
    sampleIndex_ = sampleIndex;
    sampleCount_ = 0;
    state_ = State::NewRecord;
    nibbleWord_ = 0;
    nibbleCount_ = 0;
    x0_ = previous_ = 0;
    // A rate that no factor and multiplier pair gives exactly also goes into blockette 100, which
    // readers prefer; records of every other rate keep the data at byte 64.
    dataOffset_ = !MiniseedRecordHeader::ratePair(rate_).exact && recordLength() > kHeaderBytesWithRate
                      ? kHeaderBytesWithRate
                      : kHeaderBytes;
    wordPos_ = firstDataWord();
    std::fill(record_.begin(), record_.end(), std::byte{0});
    std::fill(words_.begin(), words_.end(), 0);
    writeFixedHeader();
    writeStartTime(secondsSince1980, sampleIndex);
}

void MiniseedCoder::writeFixedHeader() {
    const uint32_t number = sequence_++ % 1000000;
    for (int i = 5, rest = static_cast<int>(number); i >= 0; --i, rest /= 10)
        put8(record_, i, '0' + rest % 10);
    put8(record_, 6, 'D');
    put8(record_, 7, ' ');
    putText(record_, 8, station_);
    putText(record_, 13, location_);
    putText(record_, 15, channel_);
    putText(record_, 18, network_);
    put16(record_, 30, 0);
    // The rate as SEED's factor and multiplier pair: 16 bits each, 128 kHz is 32000 x 4.
    MiniseedRecordHeader::writeSampleRate(record_, rate_);
    put8(record_, 37, clockLocked_ ? 0x20 : 0);
    const bool rateBlockette = dataOffset_ != kHeaderBytes;
    put8(record_, 39, rateBlockette ? 3 : 2);
    put16(record_, 44, static_cast<uint32_t>(dataOffset_));
    put16(record_, 46, 48);
    // Blockette 1000: data only SEED, encoding, big-endian words, record length.
    put16(record_, 48, 1000);
    put16(record_, 50, 56);
    put8(record_, 52, static_cast<uint32_t>(encoding_));
    put8(record_, 53, 1);
    put8(record_, 54, lengthExponent_);
    // Blockette 1001: timing quality and the number of frames in use.
    put16(record_, 56, 1001);
    put16(record_, 58, rateBlockette ? kRateBlocketteAt : 0);
    put8(record_, 60, timingQuality_);
    put8(record_, 63, static_cast<uint32_t>((record_.size() - dataOffset_) / kFrameBytes));
    if (rateBlockette) {
        put16(record_, kRateBlocketteAt, 100);
        put16(record_, kRateBlocketteAt + 2, 0);
        const auto rate = std::bit_cast<uint32_t>(static_cast<float>(rate_));
        put16(record_, kRateBlocketteAt + 4, rate >> 16);
        put16(record_, kRateBlocketteAt + 6, rate);
    }
}

void MiniseedCoder::writeStartTime(int64_t secondsSince1980, int sampleIndex) {
    const int64_t unixSeconds = secondsSince1980 + kGpsEpochOffset;
    const int64_t days = floorDiv(unixSeconds, 86400);
    const int64_t secondOfDay = unixSeconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    put16(record_, 20, static_cast<uint32_t>(date.year));
    put16(record_, 22, static_cast<uint32_t>(dayOfYear(date)));
    put8(record_, 24, static_cast<uint32_t>(secondOfDay / 3600));
    put8(record_, 25, static_cast<uint32_t>(secondOfDay / 60 % 60));
    put8(record_, 26, static_cast<uint32_t>(secondOfDay % 60));
    put8(record_, 27, 0);
    // The header counts 100 µs; blockette 1001 adds the microseconds (-50 to 49), which a sample
    // of a fast recorder needs: at 128 kHz one lasts 7.8 µs.
    const int64_t micros = rate_ == 0 ? 0 : static_cast<int64_t>(sampleIndex) * 1000000 / rate_;
    int64_t fraction = micros / 100;
    int64_t extra = micros % 100;
    if (extra >= 50 && fraction < 9999) {
        ++fraction;
        extra -= 100;
    }
    put16(record_, 28, static_cast<uint32_t>(fraction));
    put8(record_, 61, static_cast<uint32_t>(static_cast<int8_t>(extra)));
}

int MiniseedCoder::pack(std::span<const int32_t> samples) {
    MORVEL_EXPECTS(!words_.empty());
    const int count = static_cast<int>(samples.size());
    if (count == 0 || state_ == State::RecordFull)
        return 0;
    const int32_t* s = samples.data();
    const int totalWords = static_cast<int>(words_.size());

    if (state_ == State::NewRecord) {
        // Frame 0 holds its nibble word, X0 and XN before the data; the first difference is 0.
        x0_ = previous_ = s[0];
        wordPos_ = firstDataWord() + 3;
        nibbleWord_ = 0;
        nibbleCount_ = 3;
        state_ = State::InFrame;
    }

    // Each difference and its magnitude once, a run at a time as the words reach them, rather
    // than again for every layout a word tries. Past the last one worked out the magnitudes fit no
    // layout, so that the look-ahead needs no bounds check. At most as many as the record could
    // still take (a word holds at most 7).
    const int n = std::min(count, 7 * (totalWords - wordPos_));
    differences_.resize(static_cast<size_t>(n));
    magnitudes_.resize(static_cast<size_t>(n) + 6);
    int known = 0;
    const auto workOutDifferences = [&](int upTo) {
        int32_t* d = differences_.data();
        uint32_t* m = magnitudes_.data();
        int i = known;
        if (i == 0 && upTo > 0) {
            differenceOf(s[0], previous_, d[0], m[0]);
            i = 1;
        }
#if defined(__SSE2__)
        for (; i + 4 <= upTo; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i - 1));
            const __m128i v = _mm_sub_epi32(a, b);
            const __m128i wrapped = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, v)), 31);
            const __m128i size = _mm_or_si128(_mm_xor_si128(v, _mm_srai_epi32(v, 31)), wrapped);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(m + i), size);
        }
#endif
        for (; i < upTo; ++i)
            differenceOf(s[i], s[i - 1], d[i], m[i]);
        known = std::max(known, upTo);
        std::fill_n(m + known, 6, ~uint32_t(0));
    };

    // The loop keeps the record's position in locals: stores into the words could otherwise
    // alias the members, and each word would read them again.
    uint32_t* words = words_.data();
    int wordPos = wordPos_;
    uint32_t nibbleWord = nibbleWord_;
    int nibbleCount = nibbleCount_;
    State state = state_;
    int taken = 0;
    int32_t previous = previous_;
    while (taken < n) {
        if (state == State::NewFrame) {
            ++wordPos;
            nibbleWord = 0;
            nibbleCount = 1;
            state = State::InFrame;
        }
        if (taken + 7 > known)
            workOutDifferences(std::min(n, taken + 64));
        const int32_t* d = differences_.data() + taken;
        const uint32_t* m = magnitudes_.data() + taken;
        // Running ORs of the magnitudes: their widths are the widest of the first k differences.
        const uint32_t widest2 = m[0] | m[1];
        const uint32_t widest3 = widest2 | m[2];
        const uint32_t widest4 = widest3 | m[3];
        const uint32_t widest5 = widest4 | m[4];
        const uint32_t widest6 = widest5 | m[5];
        const uint32_t widest7 = widest6 | m[6];

        uint32_t word;
        uint32_t nibble;
        int used;
        if (widest7 < kFits4) {
            nibble = 3;
            used = 7;
            word = 2u << 30;
            for (int k = 0; k < 7; ++k)
                word |= field(d[k], 4) << (24 - 4 * k);
        } else if (widest6 < kFits5) {
            nibble = 3;
            used = 6;
            word = 1u << 30;
            for (int k = 0; k < 6; ++k)
                word |= field(d[k], 5) << (25 - 5 * k);
        } else if (widest5 < kFits6) {
            nibble = 3;
            used = 5;
            word = 0;
            for (int k = 0; k < 5; ++k)
                word |= field(d[k], 6) << (24 - 6 * k);
        } else if (widest4 < kFits8) {
            nibble = 1;
            used = 4;
            word = field(d[0], 8) << 24 | field(d[1], 8) << 16 | field(d[2], 8) << 8 | field(d[3], 8);
        } else if (widest3 < kFits10) {
            nibble = 2;
            used = 3;
            word = 3u << 30 | field(d[0], 10) << 20 | field(d[1], 10) << 10 | field(d[2], 10);
        } else if (widest2 >= kFits15) {
            // A difference beyond 30 bits cannot be stored: close the record here, and the next
            // one starts with this sample as its X0.
            if (m[0] >= kFits30) {
                state = State::RecordFull;
                break;
            }
            nibble = 2;
            used = 1;
            word = 1u << 30 | field(d[0], 30);
        } else {
            nibble = 2;
            used = 2;
            word = 2u << 30 | field(d[0], 15) << 15 | field(d[1], 15);
        }

        words[wordPos++] = word;
        nibbleWord = nibbleWord << 2 | nibble;
        ++nibbleCount;
        previous = s[taken + used - 1];
        taken += used;
        if (nibbleCount == kFrameWords) {
            words[wordPos - kFrameWords] = nibbleWord; // the frame's first word
            if (wordPos == totalWords) {
                state = State::RecordFull;
                break;
            }
            state = State::NewFrame;
        }
    }
    wordPos_ = wordPos;
    nibbleWord_ = nibbleWord;
    nibbleCount_ = nibbleCount;
    state_ = state;
    previous_ = previous;
    sampleCount_ += taken;
    advanceTime(taken);
    return taken;
}

void MiniseedCoder::storeNibbleWord() {
    const int frameStart = wordPos_ - nibbleCount_;
    words_[frameStart] = nibbleWord_ << (2 * (kFrameWords - nibbleCount_));
}

void MiniseedCoder::advanceTime(int samples) {
    if (rate_ <= 0)
        return;
    const int64_t index = static_cast<int64_t>(sampleIndex_) + samples;
    seconds_ += index / rate_;
    sampleIndex_ = static_cast<int>(index % rate_);
}

void MiniseedCoder::finish() {
    MORVEL_EXPECTS(!record_.empty());
    if (state_ != State::NewRecord) {
        if (nibbleCount_ < kFrameWords) // the last frame is incomplete
            storeNibbleWord();
        words_[firstDataWord() + 1] = static_cast<uint32_t>(x0_);
        words_[firstDataWord() + 2] = static_cast<uint32_t>(previous_);
        // Big-endian on the wire: one swap and one store a word.
        for (int i = firstDataWord(); i < wordPos_; ++i) {
            const uint32_t bigEndian = __builtin_bswap32(words_[i]);
            std::memcpy(record_.data() + 4 * i, &bigEndian, sizeof bigEndian);
        }
    }

    int64_t startSeconds = seconds_;
    int startIndex = sampleIndex_;
    if (rate_ > 0) {
        const int64_t index = static_cast<int64_t>(sampleIndex_) - sampleCount_;
        startSeconds += floorDiv(index, rate_);
        startIndex = static_cast<int>(index - floorDiv(index, rate_) * rate_);
    }
    writeStartTime(startSeconds, startIndex);
    put16(record_, 30, static_cast<uint32_t>(sampleCount_));
}
