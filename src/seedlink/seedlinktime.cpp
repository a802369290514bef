/*
 * Converts between the wire's time texts and nanoseconds since 1970. Both parsers reduce their
 * text to six integers and a fraction, and compose() checks the ranges and does the arithmetic;
 * both formatters split the count with civilOf() and differ only in layout and precision.
 * Malformed text gives nullopt, not an exception. No state is kept between calls.
 */
#include "seedlink/seedlinktime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fmt/format.h>
#include <vector>

namespace seedlinktime {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

bool validFields(int year, int month, int day, int hour, int minute, int second) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return year >= 1900 && year <= 2500 && month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1] &&
           hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 60;
}

// Second 60, a leap second, passes the check and comes out as second 0 of the next minute. Dates
// before 1970 give negative results.
std::optional<int64_t> compose(int year, int month, int day, int hour, int minute, int second, int64_t fractionNs) {
    if (!validFields(year, month, day, hour, minute, second))
        return std::nullopt;
    const int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    return ((days * 24 + hour) * 60 + minute) * 60 * kNsPerSecond + int64_t(second) * kNsPerSecond + fractionNs;
}

// Up to nine digits after the decimal point, as nanoseconds; nullopt when there are none or other characters.
std::optional<int64_t> fractionOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    int64_t ns = 0;
    // Runs nine times whatever the length, so missing digits count as zeros: "5" gives 500000000
    // and "000001" gives 1000.
    for (size_t i = 0; i < 9; ++i) {
        ns *= 10;
        if (i < digits.size()) {
            if (digits[i] < '0' || digits[i] > '9')
                return std::nullopt;
            ns += digits[i] - '0';
        }
    }
    return ns;
}

struct Civil {
    int year, month, day, hour, minute, second;
    int64_t fractionNs;
};

Civil civilOf(int64_t ns) {
    int64_t seconds = ns / kNsPerSecond;
    int64_t fraction = ns % kNsPerSecond;
    // Division rounds toward zero, so times before 1970 need a borrow to keep the fraction
    // positive: -1 ns becomes second -1 with fraction 999999999, the last nanosecond of 1969.
    if (fraction < 0) {
        fraction += kNsPerSecond;
        --seconds;
    }
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction};
}

} // namespace

std::optional<int64_t> parseIso(std::string_view text) {
    if (text.empty() || (text.back() != 'Z' && text.back() != 'z'))
        return std::nullopt;
    text.remove_suffix(1);
    int year, month, day, hour, minute, second, consumed = 0;
    // sscanf needs a terminated string, which a view does not promise.
    const std::string copy(text);
    // The widths in the format are only maximums, so the count of 19 characters, the length of
    // "2024-05-01T12:00:00", is what refuses "2024-5-1T12:00:00".
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6 ||
        consumed != 19)
        return std::nullopt;
    int64_t fraction = 0;
    if (copy.size() > 19) {
        if (copy[19] != '.')
            return std::nullopt;
        // A point with no digits after it is refused here, since fractionOf() gets an empty view.
        const auto parsed = fractionOf(std::string_view(copy).substr(20));
        if (!parsed)
            return std::nullopt;
        fraction = *parsed;
    }
    return compose(year, month, day, hour, minute, second, fraction);
}

std::optional<int64_t> parseCommaSeparated(std::string_view text) {
    std::vector<int> fields;
    size_t start = 0;
    // The bound includes the end of the text, so a trailing comma gives one more, empty field and
    // is refused, as is an empty text.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string_view field = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // Four digits at most keep value at 9999 or below, so it can't overflow.
        if (field.empty() || field.size() > 4)
            return std::nullopt;
        int value = 0;
        for (char c : field) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        fields.push_back(value);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() != 6)
        return std::nullopt;
    return compose(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], 0);
}

std::string formatIso(int64_t ns) {
    const Civil c = civilOf(ns);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", c.year, c.month, c.day, c.hour, c.minute, c.second,
                       c.fractionNs / 1000);
}

// Cut in the same way, to four digits: half a second, 500000000 ns, prints as .5000.
std::string formatSlashes(int64_t ns) {
    const Civil c = civilOf(ns);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:04}", c.year, c.month, c.day, c.hour, c.minute, c.second,
                       c.fractionNs / 100000);
}

// Reads the system clock, which can be set back, so a later call may return a smaller value.
int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace seedlinktime
