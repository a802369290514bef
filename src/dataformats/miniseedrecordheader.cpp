/*
 * Turns the fixed header of a 512-byte big-endian miniSEED record into stream codes, start time,
 * sample count and rate, and writes codes and rates back into such headers. Reading goes in
 * stages: the date and time fields give the start, an unapplied correction and blockette 1001 then
 * shift it, and blockette 100 replaces the rate computed from factor and multiplier. Writing a
 * rate reverses that computation by searching for two 16-bit numbers. Unreadable input ends in
 * decoding_error, unwritable codes in format_error.
 */
#include "dataformats/miniseedrecordheader.h"

#include "common/errors.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr size_t kHeaderSize = 48;

uint16_t be16(const std::byte* p) { return uint16_t(std::to_integer<unsigned>(p[0]) << 8 | std::to_integer<unsigned>(p[1])); }
int16_t be16s(const std::byte* p) { return static_cast<int16_t>(be16(p)); }
int32_t be32s(const std::byte* p) { return static_cast<int32_t>(uint32_t(be16(p)) << 16 | be16(p + 2)); }

std::string trimmed(const std::byte* p, size_t n) {
    std::string text(reinterpret_cast<const char*>(p), n);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// SEED's rate factor and multiplier: positive values multiply, negative ones divide.
double rateOf(int factor, int multiplier) {
    if (factor == 0 || multiplier == 0)
        return 0.0;
    // The minus sign turns a negative field into a positive reciprocal: factor 250 with multiplier
    // -3 gives 250 * (1/3) = 83.333 Hz, factor -10 with multiplier 1 gives 0.1 Hz.
    const double f = factor > 0 ? factor : -1.0 / factor;
    const double m = multiplier > 0 ? multiplier : -1.0 / multiplier;
    return f * m;
}

[[noreturn]] void refuse(const std::string& text) { throwError<decoding_error>(text); }

} // namespace

SeedStartTime SeedStartTime::read(const std::byte* h) {
    return {be16(h + 20), be16(h + 22), std::to_integer<int>(h[24]), std::to_integer<int>(h[25]), std::to_integer<int>(h[26]),
            be16(h + 28)};
}

boost::posix_time::ptime MiniseedRecordHeader::end() const {
    if (!isData())
        return start;
    // Rounded once for the whole record, so no error builds up per sample: 100 samples at 250/3 Hz
    // end 1200000 µs after the start.
    return start + boost::posix_time::microseconds(std::llround(sampleCount * 1e6 / sampleRate));
}

std::string MiniseedRecordHeader::streamId() const { return network + "." + station + "." + location + "." + channel; }

MiniseedRecordHeader MiniseedRecordHeader::read(std::span<const std::byte> record) {
    if (record.size() != kRecordLength)
        refuse("Miniseed record of " + std::to_string(record.size()) + " bytes, not " + std::to_string(kRecordLength));
    const std::byte* h = record.data();
    const char quality = static_cast<char>(h[6]);
    // strchr also finds the terminating NUL of "DRQM", so a zero byte needs its own test.
    if (std::strchr("DRQM", quality) == nullptr || quality == '\0')
        refuse("Miniseed record without a data quality code");

    MiniseedRecordHeader header;
    header.station = trimmed(h + 8, 5);
    header.location = trimmed(h + 13, 2);
    header.channel = trimmed(h + 15, 3);
    header.network = trimmed(h + 18, 2);

    const auto [year, dayOfYear, hour, minute, second, fraction] = SeedStartTime::read(h);
    if (year < 1900 || year > 2500 || dayOfYear < 1 || dayOfYear > 366 || hour > 23 || minute > 59 || second > 60 ||
        fraction > 9999)
        refuse("Miniseed record time impossible: year " + std::to_string(year) + ", day " + std::to_string(dayOfYear));
    const auto day = boost::gregorian::date(static_cast<unsigned short>(year), 1, 1) + boost::gregorian::days(dayOfYear - 1);
    // Day 366 of a common year has run over into the next one: day 366 of 2023 becomes 2024-01-01
    // and is refused.
    if (day.year() != year)
        refuse("Miniseed record time impossible: day " + std::to_string(dayOfYear) + " of " + std::to_string(year));
    header.start = boost::posix_time::ptime(day, boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                                                     boost::posix_time::seconds(second) +
                                                     boost::posix_time::microseconds(int64_t{fraction} * 100));
    // A correction not yet applied (activity flag bit 1 clear) belongs to the start time.
    const int32_t correction = be32s(h + 40);
    // Counted in units of 100 µs and widened to 64 bits first: a 32-bit product would overflow
    // beyond 21474836 units, about 36 minutes.
    if ((std::to_integer<unsigned>(h[36]) & 0x02u) == 0 && correction != 0)
        header.start += boost::posix_time::microseconds(int64_t{correction} * 100);

    header.sampleCount = be16(h + 30);
    header.sampleRate = rateOf(be16s(h + 32), be16s(h + 34));

    // Blockette 1001 carries the microseconds the header's 100 µs units cannot; blockette 100 the
    // rate of a record whose factor and multiplier cannot give it exactly.
    size_t next = be16(h + 46);
    // Each blockette names the offset of the next. The bound next + 8 keeps the reads below, up to
    // byte next + 7, inside the record.
    for (int hops = 0; hops < 8 && next >= kHeaderSize && next + 8 <= kRecordLength; ++hops) {
        if (be16(h + next) == 1001)
            header.start += boost::posix_time::microseconds(static_cast<int8_t>(std::to_integer<uint8_t>(h[next + 5])));
        else if (be16(h + next) == 100) {
            const float rate = std::bit_cast<float>(uint32_t(be16(h + next + 4)) << 16 | be16(h + next + 6));
            if (std::isfinite(rate) && rate > 0.0f)
                header.sampleRate = rate;
        }
        const size_t after = be16(h + next + 2);
        // Offset 0 ends the chain. One that does not grow ends it too, so a loop cannot add the
        // microseconds of blockette 1001 twice.
        if (after <= next)
            break;
        next = after;
    }
    // Written as a negation so that NaN would fail as well. Rate 0 passes, since records without a
    // waveform carry it.
    if (!(header.sampleRate >= 0.0 && header.sampleRate <= 1e6))
        refuse("Miniseed record sample rate impossible");
    if (be16(h + 44) > kRecordLength || be16(h + 46) > kRecordLength || (be16(h + 44) != 0 && be16(h + 44) < kHeaderSize))
        refuse("Miniseed record offsets outside the record");
    return header;
}

bool MiniseedRecordHeader::validCode(const std::string& code, size_t width, bool mayBeEmpty) {
    if (code.size() > width || (code.empty() && !mayBeEmpty))
        return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

void MiniseedRecordHeader::writeCodes(std::span<std::byte> record, const std::string& network, const std::string& station,
                                      const std::string& location, const std::string& channel) {
    struct Field {
        const std::string& code;
        size_t offset;
        size_t width;
        bool mayBeEmpty;
        const char* name;
    };
    const Field fields[] = {{station, 8, 5, false, "station"},
                            {location, 13, 2, true, "location"},
                            {channel, 15, 3, false, "channel"},
                            {network, 18, 2, false, "network"}};
    if (record.size() < kHeaderSize)
        throwError<format_error>("Miniseed record too short for its codes");
    // This loop has to finish before the writing one starts: a bad network code, checked last,
    // would otherwise leave new station and channel codes behind.
    for (const Field& field : fields)
        if (!validCode(field.code, field.width, field.mayBeEmpty))
            throwError<format_error>(std::string("Miniseed ") + field.name + " code does not fit its field of " +
                                     std::to_string(field.width) + ": \"" + field.code + "\"");
    for (const Field& field : fields)
        for (size_t i = 0; i < field.width; ++i)
            record[field.offset + i] = static_cast<std::byte>(i < field.code.size() ? field.code[i] : ' ');
}

MiniseedRecordHeader::RatePair MiniseedRecordHeader::ratePair(double rate) {
    constexpr int64_t kMax = 32767;
    // The negated comparison catches NaN along with 0 and negative rates. Only 0 counts as exact,
    // because rateOf() reads {0, 0} back as 0.
    if (!(rate > 0.0) || !std::isfinite(rate))
        return {0, 0, rate == 0.0};
    const auto close = [rate](double value) { return std::fabs(value - rate) <= rate * 1e-12; };
    // A whole rate: a factor and a multiplier that divide it exactly.
    if (const double whole = std::round(rate); close(whole) && whole >= 1.0) {
        const auto r = static_cast<int64_t>(whole);
        // Searches downwards for the largest usable factor: 100 gives {100, 1}, 50000 gives
        // {25000, 2}. A whole rate without such divisors, such as the prime 65537, falls through.
        for (int64_t f = std::min(r, kMax); f >= 1; --f)
            if (r % f == 0 && r / f <= kMax)
                return {static_cast<int16_t>(f), static_cast<int16_t>(r / f), true};
    }
    // Otherwise a fraction p / q, the best of the continued fraction's convergents within 16 bits:
    // factor p, multiplier -q (or factor -q / p for p = 1).
    int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    double x = rate;
    RatePair best{static_cast<int16_t>(std::min<double>(std::round(rate), kMax)), 1, false};
    double bestError = std::fabs(std::round(rate) - rate);
    // Each turn extends the fraction by a, the whole part of x. For 250/3, a = 83 gives 83/1 and x
    // becomes 3; then a = 3 gives (3 * 83 + 1) / (3 * 1 + 0) = 250/3, stored as {250, -3}.
    for (int i = 0; i < 40; ++i) {
        const double a = std::floor(x);
        const int64_t p2 = static_cast<int64_t>(a) * p1 + p0;
        const int64_t q2 = static_cast<int64_t>(a) * q1 + q0;
        // Later convergents only grow, so the first one beyond 16 bits ends the search and the
        // best so far stands.
        if (p2 > kMax || q2 > kMax)
            break;
        if (p2 == 0) { // below 1 Hz the first term is 0
            // A numerator of 0 is no candidate, so only the recurrence moves on: for 0.1, x
            // becomes 10 and the next turn finds 1/10, stored as {-10, 1}.
            x = 1.0 / (x - a);
            p0 = p1, q0 = q1, p1 = p2, q1 = q2;
            continue;
        }
        const double value = static_cast<double>(p2) / static_cast<double>(q2);
        if (std::fabs(value - rate) < bestError) {
            bestError = std::fabs(value - rate);
            best = p2 == 1 ? RatePair{static_cast<int16_t>(-q2), 1, close(value)}
                           : RatePair{static_cast<int16_t>(p2), static_cast<int16_t>(-q2), close(value)};
        }
        if (close(value) || x - a < 1e-15)
            break;
        x = 1.0 / (x - a);
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    }
    return best;
}

MiniseedRecordHeader::RatePair MiniseedRecordHeader::writeSampleRate(std::span<std::byte> record, double rate) {
    const RatePair pair = ratePair(rate);
    // Stores the two's complement bits, high byte first: -3 is 0xFFFD, written as FF FD. The
    // record has to reach byte 35.
    const auto put16 = [&](size_t at, int16_t v) {
        record[at] = static_cast<std::byte>(static_cast<uint16_t>(v) >> 8);
        record[at + 1] = static_cast<std::byte>(static_cast<uint16_t>(v) & 0xFF);
    };
    put16(32, pair.factor);
    put16(34, pair.multiplier);
    return pair;
}
