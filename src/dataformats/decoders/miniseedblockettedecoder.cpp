#include "dataformats/decoders/miniseedblockettedecoder.h"

#include "common/errors.h"
#include "dataformats/miniseedrecordheader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr size_t kHeaderSize = 48;
constexpr size_t kSteimDataStart = 64; // the recorders put data here, whatever the header says
constexpr size_t kFrameSize = 64;
constexpr int kWordsPerFrame = 16;

constexpr uint16_t kBlockette1000 = 1000;
constexpr uint16_t kBlockette2000 = 2000;
constexpr uint16_t kBlockette1001 = 1001;
constexpr uint8_t kEncodingAscii = 0;
constexpr uint8_t kEncodingSteim2 = 11;

inline uint16_t be16(const std::byte* p) {
    return static_cast<uint16_t>((std::to_integer<unsigned>(p[0]) << 8) | std::to_integer<unsigned>(p[1]));
}

inline uint32_t be32(const std::byte* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap32(v);
    return v;
}

// The C locale's blanks, and the zero bytes some writers pad with. (Not std::isspace: a library
// call per character is a large part of decoding a record.)
constexpr bool isPadding(char c) {
    return c == ' ' || c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::byte* p, size_t n) {
    const char* first = reinterpret_cast<const char*>(p);
    const char* last = first + n;
    while (first < last && isPadding(*first))
        ++first;
    while (last > first && isPadding(last[-1]))
        --last;
    return std::string(first, last);
}

// atoi's rules over a fixed field: leading blanks and a sign, then digits up to the first other byte.
int leadingNumber(const std::byte* p, size_t n) {
    const char* c = reinterpret_cast<const char*>(p);
    const char* end = c + n;
    while (c < end && isPadding(*c) && *c != '\0')
        ++c;
    bool negative = false;
    if (c < end && (*c == '+' || *c == '-'))
        negative = *c++ == '-';
    int value = 0;
    for (; c < end && *c >= '0' && *c <= '9'; ++c)
        value = value * 10 + (*c - '0');
    return negative ? -value : value;
}

constexpr int kEarliestYear = 1900;
constexpr int kLatestYear = 2100;
// Far above any recorder's rate, far below where a rate in samples per second stops fitting an int.
constexpr uint32_t kHighestRate = 1000000;

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Seconds since 1970 with every year divisible by 4 a leap year: right from 1970 to 2099, which is
// all the recorders can produce.
int64_t secondsSince1970(int year, int dayOfYear, int hour, int minute, int second) {
    const int64_t leapDays = floorDiv(year - 1, 4) - floorDiv(1969, 4);
    const int64_t days = 365 * int64_t(year - 1970) + leapDays + dayOfYear - 1;
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

[[noreturn]] void refuse(const std::string& text) {
    throwError<decoding_error>(text);
}

// A Steim-2 data word holding Count differences of Width bits each, the first in the highest bits,
// each sign-extended. Constant shifts: the compiler turns each layout into a few instructions.
template <int Count, int Width>
inline void unpackWord(uint32_t word, int32_t* out) {
#pragma GCC unroll 7
    for (int k = 0; k < Count; ++k)
        out[k] = static_cast<int32_t>(word << (32 - (Count - k) * Width)) >> (32 - Width);
}

// Running sums: out[i] = d[0] + ... + d[i], wrapping like unsigned arithmetic, so that a corrupt
// record cannot overflow. Eight values a step where SSE2 is there, the carry from step to step one
// addition long.
void integrate(const int32_t* d, int32_t* out, int count) {
    int i = 0;
    uint32_t sum = 0;
#if defined(__SSE2__)
    const auto prefix = [](__m128i x) {
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        return _mm_add_epi32(x, _mm_slli_si128(x, 8));
    };
    __m128i carry = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i low = prefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i)));
        __m128i high = prefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 4)));
        high = _mm_add_epi32(high, _mm_shuffle_epi32(low, 0xFF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(low, carry));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_add_epi32(high, carry));
        carry = _mm_add_epi32(carry, _mm_shuffle_epi32(high, 0xFF));
    }
    sum = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
    for (; i < count; ++i) {
        sum += static_cast<uint32_t>(d[i]);
        out[i] = static_cast<int32_t>(sum);
    }
}

[[noreturn, gnu::noinline, gnu::cold]] void refuseWord(uint32_t nibbles, int w, size_t frame, int remaining) {
    const uint32_t code = (nibbles >> (30 - 2 * w)) & 3u;
    if (code == 0)
        refuse("Miniseed unpack error: invalid mask-1 " + std::to_string(remaining) + ", frame=" + std::to_string(frame));
    if (code == 2)
        refuse("Miniseed unpack error: invalid 101530-mask-2, frame=" + std::to_string(frame));
    refuse("Miniseed unpack error: invalid 456-mask-2, frame=" + std::to_string(frame));
}

// The differences of every data word in `frames` frames into d, until sampleCount are there
// (whole frames: a surplus is the caller's to drop); returns how many. unpack(index, word, out)
// writes the word's differences for its layout index and returns their number, 0 for no layout.
template <class Unpack>
[[gnu::always_inline]] inline int unpackFrames(const std::byte* data, size_t frames, int sampleCount, int32_t* d, Unpack unpack) {
    int decoded = 0;
    for (size_t f = 0; f < frames && decoded < sampleCount; ++f) {
        const std::byte* frame = data + f * kFrameSize;
        const uint32_t nibbles = be32(frame);
        for (int w = (f == 0 ? 3 : 1); w < kWordsPerFrame; ++w) {
            const uint32_t word = be32(frame + 4 * w);
            const int count = unpack((((nibbles >> (30 - 2 * w)) & 3u) << 2) | (word >> 30), word, d + decoded);
            if (count == 0 && decoded < sampleCount) // what follows the last sample is not data
                refuseWord(nibbles, w, f, sampleCount - decoded);
            decoded += count;
        }
    }
    return decoded;
}

// One branch per layout: a record mostly keeps to one or two, so they predict well.
int unpackPortable(uint32_t index, uint32_t word, int32_t* out) {
    switch (index) {
    case 0b0100: case 0b0101: case 0b0110: case 0b0111: unpackWord<4, 8>(word, out); return 4;
    case 0b1001: unpackWord<1, 30>(word, out); return 1;
    case 0b1010: unpackWord<2, 15>(word, out); return 2;
    case 0b1011: unpackWord<3, 10>(word, out); return 3;
    case 0b1100: unpackWord<5, 6>(word, out); return 5;
    case 0b1101: unpackWord<6, 5>(word, out); return 6;
    case 0b1110: unpackWord<7, 4>(word, out); return 7;
    default: return 0;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// With AVX2 every layout is the same three instructions, shifts from a table: no branch to miss.
struct alignas(32) ShiftLayout {
    int32_t left[8] = {};
    int32_t count = 0;
    int32_t right = 0;
};

constexpr ShiftLayout makeShiftLayout(int count, int width) {
    ShiftLayout layout;
    layout.count = count;
    layout.right = 32 - width;
    for (int k = 0; k < 8; ++k) // lanes past the count repeat the last difference
        layout.left[k] = 32 - width - (count - 1 - std::min(k, count - 1)) * width;
    return layout;
}

constexpr ShiftLayout kShiftLayouts[16] = {
    {}, {}, {}, {},
    makeShiftLayout(4, 8), makeShiftLayout(4, 8), makeShiftLayout(4, 8), makeShiftLayout(4, 8),
    {}, makeShiftLayout(1, 30), makeShiftLayout(2, 15), makeShiftLayout(3, 10),
    makeShiftLayout(5, 6), makeShiftLayout(6, 5), makeShiftLayout(7, 4), {},
};

__attribute__((target("avx2"), flatten)) int unpackWordsAvx2(const std::byte* data, size_t frames, int sampleCount, int32_t* d) {
    return unpackFrames(data, frames, sampleCount, d, [](uint32_t index, uint32_t word, int32_t* out) __attribute__((target("avx2"))) {
        const ShiftLayout& layout = kShiftLayouts[index];
        __m256i x = _mm256_set1_epi32(static_cast<int32_t>(word));
        x = _mm256_sllv_epi32(x, _mm256_load_si256(reinterpret_cast<const __m256i*>(layout.left)));
        x = _mm256_sra_epi32(x, _mm_cvtsi32_si128(layout.right));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), x);
        return layout.count;
    });
}
#endif

std::atomic<bool> vectorUnpackingAllowed{true};

// Writes up to eight values past the last difference: d needs that room.
int unpackWords(const std::byte* data, size_t frames, int sampleCount, int32_t* d) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2 && vectorUnpackingAllowed.load(std::memory_order_relaxed))
        return unpackWordsAvx2(data, frames, sampleCount, d);
#endif
    return unpackFrames(data, frames, sampleCount, d, unpackPortable);
}

} // namespace

void MiniseedBlocketteDecoder::allowVectorUnpacking(bool allowed) {
    vectorUnpackingAllowed.store(allowed, std::memory_order_relaxed);
}

void MiniseedBlocketteDecoder::reset() {
    sequenceNumber_ = 0;
    station_.clear();
    location_.clear();
    channel_.clear();
    network_.clear();
    sampleCount_ = 0;
    samplingRate_ = 0;
    timingQuality_ = -1;
    startTime_ = SampleTime{};
    samples_.clear();
    metadata_.clear();
    dataOffset_ = 0;
    blocketteOffset_ = 0;
}

bool MiniseedBlocketteDecoder::decode(const byte_array& record) {
    reset();
    readHeader(record);
    decodeBlockette(record);
    return true;
}

void MiniseedBlocketteDecoder::readHeader(const byte_array& record) {
    if (record.size() < kHeaderSize)
        refuse("Miniseed record too short: " + std::to_string(record.size()) + " bytes");
    const std::byte* h = record.data();

    // atoi rules: leading blanks and a sign, then digits up to the first non-digit.
    sequenceNumber_ = leadingNumber(h, 6);
    station_ = trimmed(h + 8, 5);
    location_ = trimmed(h + 13, 2);
    channel_ = trimmed(h + 15, 3);
    network_ = trimmed(h + 18, 2);

    const auto [year, dayOfYear, hour, minute, second, fraction] = SeedStartTime::read(h);

    sampleCount_ = be16(h + 30);
    // SEED's factor and multiplier: positive values multiply, negative ones divide. The sample
    // path counts whole rates; another is refused below, by name.
    const auto signedPart = [](int16_t v) { return v > 0 ? double(v) : v < 0 ? -1.0 / double(v) : 0.0; };
    double rate = signedPart(static_cast<int16_t>(be16(h + 32))) * signedPart(static_cast<int16_t>(be16(h + 34)));
    // Blockette 100 holds the rate of a record whose pair cannot give it exactly; it wins.
    for (size_t at = be16(h + 46), hops = 0; hops < 8 && at >= kHeaderSize && at + 8 <= record.size(); ++hops) {
        if (be16(h + at) == 100) {
            const float actual = std::bit_cast<float>(uint32_t(be16(h + at + 4)) << 16 | be16(h + at + 6));
            if (std::isfinite(actual) && actual > 0.0f)
                rate = actual;
            break;
        }
        if (const size_t after = be16(h + at + 2); after > at)
            at = after;
        else
            break;
    }
    samplingRate_ = rate <= kHighestRate ? static_cast<int>(std::lround(rate)) : 0;
    dataOffset_ = be16(h + 44);
    blocketteOffset_ = be16(h + 46);

    // A damaged header must not become a time no calendar holds or a rate that wraps: the sample
    // times and file names made from them would fail far from here, ending a whole download.
    if (year < kEarliestYear || year > kLatestYear)
        refuse("Miniseed record year out of range: " + std::to_string(year));
    if (dayOfYear < 1 || dayOfYear > 366)
        refuse("Miniseed record day of year out of range: " + std::to_string(dayOfYear));
    if (hour > 23 || minute > 59 || second > 60 || fraction > 9999)
        refuse("Miniseed record time of day impossible: " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
               std::to_string(second) + "." + std::to_string(fraction));
    if (rate > kHighestRate)
        refuse("Miniseed record sample rate impossible: " + std::to_string(static_cast<int16_t>(be16(h + 32))) + " x " +
               std::to_string(static_cast<int16_t>(be16(h + 34))));
    if (std::fabs(rate - samplingRate_) > 1e-9 * rate)
        refuse("Miniseed record sample rate of " + std::to_string(rate) + " Hz is not a whole number, which is not supported");

    startTime_.seconds = secondsSince1970(year, dayOfYear, hour, minute, second);
    startTime_.sample = static_cast<int>(std::lround(fraction * 100.0 / 1000000.0 * samplingRate_));
    if (samplingRate_ > 0 && startTime_.sample >= samplingRate_) { // 0.9999 s rounds up to the next second
        startTime_.seconds += startTime_.sample / samplingRate_;
        startTime_.sample %= samplingRate_;
    }
}

void MiniseedBlocketteDecoder::decodeBlockette(const byte_array& record) {
    const size_t size = record.size();
    const size_t at = blocketteOffset_;
    if (at + 2 > size)
        refuse("Blockette offset outside the record: " + std::to_string(at));
    const std::byte* b = record.data() + at;
    const uint16_t type = be16(b);

    if (type == kBlockette1000) {
        if (at + 5 > size)
            refuse("Blockette 1000 outside the record at offset " + std::to_string(at));
        const uint8_t encoding = std::to_integer<uint8_t>(b[4]);
        // A blockette 1001 after it says how good the record's time is.
        if (const size_t next = be16(b + 2); next > at && next + 5 <= size && be16(record.data() + next) == kBlockette1001)
            timingQuality_ = std::to_integer<int>(record[next + 4]);
        if (encoding == kEncodingSteim2) {
            decodeSteim2(record);
        } else if (encoding == kEncodingAscii) {
            if (dataOffset_ > size)
                refuse("Data offset outside the record: " + std::to_string(dataOffset_));
            const size_t n = std::min<size_t>(sampleCount_, size - dataOffset_);
            metadata_.assign(record.begin() + dataOffset_, record.begin() + dataOffset_ + n);
        }
        // Other encodings carry nothing the program uses.
        return;
    }
    if (type == kBlockette2000) {
        if (at + 8 > size)
            refuse("Blockette 2000 outside the record at offset " + std::to_string(at));
        // Counted from the start of the record, not of the blockette.
        const size_t opaqueOffset = be16(b + 6);
        if (opaqueOffset > size)
            refuse("Opaque data offset outside the record: " + std::to_string(opaqueOffset));
        metadata_.assign(record.begin() + opaqueOffset, record.end());
        return;
    }
    refuse("Unknown blockette id: " + std::to_string(type));
}

void MiniseedBlocketteDecoder::decodeSteim2(const byte_array& record) {
    if (sampleCount_ == 0)
        return;
    // A record with more blockettes than fit before byte 64 (blockette 100) starts its data at a
    // later frame boundary, which its header names.
    const size_t dataStart = dataOffset_ > kSteimDataStart && dataOffset_ % kFrameSize == 0 && dataOffset_ < record.size()
                                 ? dataOffset_
                                 : kSteimDataStart;
    const size_t frames = record.size() > dataStart ? (record.size() - dataStart) / kFrameSize : 0;
    if (frames == 0)
        refuse("Miniseed record too short for Steim-2 data: " + std::to_string(record.size()) + " bytes");

    const std::byte* data = record.data() + dataStart;
    const int32_t x0 = static_cast<int32_t>(be32(data + 4));
    const int32_t xn = static_cast<int32_t>(be32(data + 8));

    // Differences first, then one integration pass: keeps the word decoding free of per-sample
    // bookkeeping. The differences go to a scratch area with room for every word of every frame, so
    // that only a frame's start checks the count; a surplus is dropped.
    const size_t room = frames * (kWordsPerFrame - 1) * 7 + 8;
    if (differences_.size() < room)
        differences_.resize(room);
    int32_t* d = differences_.data();

    const int decoded = unpackWords(data, frames, sampleCount_, d);

    // The record's first difference links it to the previous record: X0 replaces it. Sums wrap in
    // unsigned arithmetic, so a corrupt record cannot overflow.
    const int produced = std::min(decoded, sampleCount_);
    samples_.resize(produced);
    if (produced > 0) {
        d[0] = x0;
        integrate(d, samples_.data(), produced);
    }

    if (produced > 0 && samples_.back() != xn) {
        refuse("Inconsistency in MiniseedBlocketteDecoder::parseBlockette: last value mismatch: " +
               std::to_string(samples_.back()) + "/" + std::to_string(xn) + "(" + channel_ + "/" +
               std::to_string(sequenceNumber_) + ")");
    }
}
