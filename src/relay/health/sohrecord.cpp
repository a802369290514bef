/*
 * Builds fixed-size records by putting the header fields at their byte offsets, high byte first,
 * and the data behind them. integers() and text() share header() and differ in rate, encoding and
 * data. Both drop what does not fit, so a caller with more data has to split it first.
 */
#include "relay/health/sohrecord.h"

#include <algorithm>
#include <cstdio>

namespace sohrecord {
namespace {

void put16(Record& r, size_t at, uint16_t v) {
    r[at] = std::byte(v >> 8);
    r[at + 1] = std::byte(v & 0xff);
}
void put32(Record& r, size_t at, uint32_t v) {
    put16(r, at, uint16_t(v >> 16));
    put16(r, at + 2, uint16_t(v & 0xffff));
}
// Shorter text is padded with spaces and longer text is cut: "ABC" in a width of 5 gets two
// spaces.
void putText(Record& r, size_t at, size_t width, const std::string& s) {
    for (size_t i = 0; i < width; ++i)
        r[at + i] = std::byte(i < s.size() ? s[i] : ' ');
}

Record header(const Codes& codes, boost::posix_time::ptime start, size_t samples, int16_t factor, int encoding,
              uint32_t sequence) {
    Record r{};
    char seq[7];
    // The field has six digits, so the number wraps: 1000000 is written as 000000.
    std::snprintf(seq, sizeof seq, "%06u", sequence % 1000000);
    for (int i = 0; i < 6; ++i)
        r[size_t(i)] = std::byte(seq[i]);
    r[6] = std::byte('D');
    r[7] = std::byte(' ');
    putText(r, 8, 5, codes.station);
    putText(r, 13, 2, codes.location);
    putText(r, 15, 3, codes.channel);
    putText(r, 18, 2, codes.network);
    const auto date = start.date();
    const auto time = start.time_of_day();
    put16(r, 20, uint16_t(date.year()));
    put16(r, 22, uint16_t(date.day_of_year()));
    r[24] = std::byte(time.hours());
    r[25] = std::byte(time.minutes());
    r[26] = std::byte(time.seconds());
    // The header counts in units of 100 microseconds: 250000 microseconds become 2500, and a
    // remainder below 100 is dropped.
    put16(r, 28, uint16_t(time.fractional_seconds() / 100));
    put16(r, 30, uint16_t(samples));
    put16(r, 32, uint16_t(factor));
    // The multiplier is 1, so the factor alone gives the rate.
    put16(r, 34, 1);
    r[39] = std::byte(1); // blockettes that follow
    put16(r, 44, uint16_t(kDataOffset));
    // The first blockette starts at byte 48; the 0 at byte 50 says that no other follows it.
    put16(r, 46, 48);
    put16(r, 48, 1000);
    put16(r, 50, 0);
    r[52] = std::byte(encoding);
    r[53] = std::byte(1); // big-endian
    r[54] = std::byte(9); // 2^9 bytes
    return r;
}

} // namespace

// The period has to fit the 16-bit factor; 60 seconds become -60.
Record integers(const Codes& codes, boost::posix_time::ptime start, int periodSeconds, std::span<const int32_t> samples,
                uint32_t sequence) {
    const size_t n = std::min(samples.size(), kIntegers);
    // A negative rate factor is the sample period in seconds.
    const int16_t factor = periodSeconds == 1 ? int16_t(1) : int16_t(-periodSeconds);
    Record r = header(codes, start, n, factor, 3, sequence);
    for (size_t i = 0; i < n; ++i)
        put32(r, kDataOffset + 4 * i, uint32_t(samples[i]));
    return r;
}

// The sample count is the number of bytes of text; the rest of the data area stays zero.
Record text(const Codes& codes, boost::posix_time::ptime start, std::string_view text, uint32_t sequence) {
    const size_t n = std::min(text.size(), kTextBytes);
    Record r = header(codes, start, n, 0, 0, sequence);
    for (size_t i = 0; i < n; ++i)
        r[kDataOffset + i] = std::byte(text[i]);
    return r;
}

} // namespace sohrecord
