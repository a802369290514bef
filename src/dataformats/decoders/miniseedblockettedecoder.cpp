#include "dataformats/decoders/miniseedblockettedecoder.h"

#include "common/errors.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

constexpr size_t kHeaderSize = 48;
constexpr size_t kSteimDataStart = 64; // the recorders put data here, whatever the header says
constexpr size_t kFrameSize = 64;
constexpr int kWordsPerFrame = 16;

constexpr uint16_t kBlockette1000 = 1000;
constexpr uint16_t kBlockette2000 = 2000;
constexpr uint8_t kEncodingAscii = 0;
constexpr uint8_t kEncodingSteim2 = 11;

inline uint16_t be16(const std::byte* p) {
    return static_cast<uint16_t>((std::to_integer<unsigned>(p[0]) << 8) | std::to_integer<unsigned>(p[1]));
}

inline uint32_t be32(const std::byte* p) {
    return (std::to_integer<uint32_t>(p[0]) << 24) | (std::to_integer<uint32_t>(p[1]) << 16) |
           (std::to_integer<uint32_t>(p[2]) << 8) | std::to_integer<uint32_t>(p[3]);
}

std::string trimmed(const std::byte* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c) && c != '\0'; };
    const auto first = std::find_if(s.begin(), s.end(), notSpace);
    const auto last = std::find_if(s.rbegin(), s.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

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

// Sign-extends the `width` low bits of v.
inline int32_t signExtend(uint32_t v, int width) {
    return static_cast<int32_t>(v << (32 - width)) >> (32 - width);
}

[[noreturn]] void refuse(const std::string& text) {
    throwError<decoding_error>(text);
}

} // namespace

void MiniseedBlocketteDecoder::reset() {
    sequenceNumber_ = 0;
    station_.clear();
    location_.clear();
    channel_.clear();
    network_.clear();
    sampleCount_ = 0;
    samplingRate_ = 0;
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
    sequenceNumber_ = std::atoi(std::string(reinterpret_cast<const char*>(h), 6).c_str());
    station_ = trimmed(h + 8, 5);
    location_ = trimmed(h + 13, 2);
    channel_ = trimmed(h + 15, 3);
    network_ = trimmed(h + 18, 2);

    const int year = be16(h + 20);
    const int dayOfYear = be16(h + 22);
    const int hour = std::to_integer<int>(h[24]);
    const int minute = std::to_integer<int>(h[25]);
    const int second = std::to_integer<int>(h[26]);
    const int fraction = be16(h + 28); // units of 100 µs

    sampleCount_ = be16(h + 30);
    // The recorder writes a whole rate as factor with multiplier 1; SEED's negative forms are not used.
    samplingRate_ = static_cast<int>(uint32_t(be16(h + 32)) * uint32_t(be16(h + 34)));
    dataOffset_ = be16(h + 44);
    blocketteOffset_ = be16(h + 46);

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
    const size_t frames = record.size() > kSteimDataStart ? (record.size() - kSteimDataStart) / kFrameSize : 0;
    if (frames == 0)
        refuse("Miniseed record too short for Steim-2 data: " + std::to_string(record.size()) + " bytes");

    const std::byte* data = record.data() + kSteimDataStart;
    const int32_t x0 = static_cast<int32_t>(be32(data + 4));
    const int32_t xn = static_cast<int32_t>(be32(data + 8));

    samples_.resize(sampleCount_);
    int* out = samples_.data();
    int produced = 0;
    // Differences are summed in unsigned arithmetic: a corrupt record may wrap, never overflow.
    uint32_t previous = static_cast<uint32_t>(x0);
    bool first = true;
    int remaining = sampleCount_;

    // Appends one difference; the record's first difference links to the previous record and is
    // replaced by X0. Differences beyond the header's count are decoded but not kept.
    const auto emit = [&](int32_t diff) {
        if (first) {
            first = false;
        } else {
            previous += static_cast<uint32_t>(diff);
        }
        if (produced < sampleCount_)
            out[produced++] = static_cast<int32_t>(previous);
    };

    for (size_t f = 0; f < frames && remaining > 0; ++f) {
        const std::byte* frame = data + f * kFrameSize;
        const uint32_t nibbles = be32(frame);
        for (int w = (f == 0 ? 3 : 1); w < kWordsPerFrame && remaining > 0; ++w) {
            const uint32_t word = be32(frame + 4 * w);
            const uint32_t nibble = (nibbles >> (30 - 2 * w)) & 3u;
            const uint32_t dnib = word >> 30;
            switch (nibble) {
            case 0:
                refuse("Miniseed unpack error: invalid mask-1 " + std::to_string(remaining) + ", frame=" + std::to_string(f));
            case 1:
                emit(signExtend(word >> 24, 8));
                emit(signExtend(word >> 16, 8));
                emit(signExtend(word >> 8, 8));
                emit(signExtend(word, 8));
                remaining -= 4;
                break;
            case 2:
                switch (dnib) {
                case 1:
                    emit(signExtend(word, 30));
                    remaining -= 1;
                    break;
                case 2:
                    emit(signExtend(word >> 15, 15));
                    emit(signExtend(word, 15));
                    remaining -= 2;
                    break;
                case 3:
                    emit(signExtend(word >> 20, 10));
                    emit(signExtend(word >> 10, 10));
                    emit(signExtend(word, 10));
                    remaining -= 3;
                    break;
                default:
                    refuse("Miniseed unpack error: invalid 101530-mask-2, frame=" + std::to_string(f));
                }
                break;
            default:
                switch (dnib) {
                case 0:
                    for (int shift = 24; shift >= 0; shift -= 6)
                        emit(signExtend(word >> shift, 6));
                    remaining -= 5;
                    break;
                case 1:
                    for (int shift = 25; shift >= 0; shift -= 5)
                        emit(signExtend(word >> shift, 5));
                    remaining -= 6;
                    break;
                case 2:
                    for (int shift = 24; shift >= 0; shift -= 4)
                        emit(signExtend(word >> shift, 4));
                    remaining -= 7;
                    break;
                default:
                    refuse("Miniseed unpack error: invalid 456-mask-2, frame=" + std::to_string(f));
                }
                break;
            }
        }
    }

    samples_.resize(produced);
    if (produced > 0 && samples_.back() != xn) {
        refuse("Inconsistency in MiniseedBlocketteDecoder::parseBlockette: last value mismatch: " +
               std::to_string(samples_.back()) + "/" + std::to_string(xn) + "(" + channel_ + "/" +
               std::to_string(sequenceNumber_) + ")");
    }
}
