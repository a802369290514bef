/*
 * Converts between sample-aligned times and ptime, and shifts such times by a sample count, with
 * floor division keeping the sample index non-negative before 1970.
 */
#include "core/channelbuffers/sampletime.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace {
const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
constexpr int64_t kMicrosPerSecond = 1000000;

int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
} // namespace

boost::posix_time::ptime SampleTime::toPtime(int rate) const {
    // A rate of 0 means "not known yet": only the whole seconds are meaningful then.
    const int64_t micros = rate > 0 ? static_cast<int64_t>(static_cast<double>(sample) / rate * kMicrosPerSecond) : 0;
    return kEpoch + boost::posix_time::seconds(static_cast<long>(seconds)) + boost::posix_time::microseconds(micros);
}

SampleTime SampleTime::fromPtime(const boost::posix_time::ptime& t, int rate) {
    const int64_t totalMicros = (t - kEpoch).total_microseconds();
    SampleTime result;
    result.seconds = floorDiv(totalMicros, kMicrosPerSecond);
    const int64_t micros = totalMicros - result.seconds * kMicrosPerSecond;
    if (rate <= 0)
        return result;
    // Adding 0.5 undoes the truncation in toPtime: sample 1 at rate 3 becomes 333333 microseconds,
    // which gives 0.999999 here and rounds back to 1.
    result.sample = static_cast<int>(static_cast<double>(micros) / kMicrosPerSecond * rate + 0.5);
    if (result.sample >= rate) {
        result.sample = 0;
        ++result.seconds;
    }
    return result;
}

SampleTime SampleTime::advanced(int64_t count, int rate) const {
    if (rate <= 0)
        return *this;
    const int64_t index = sample + count;
    // Flooring also handles a negative count: sample 5 moved by -10 at rate 100 gives index -5,
    // hence one second less and sample 95.
    return SampleTime{seconds + floorDiv(index, rate), static_cast<int>(index - floorDiv(index, rate) * rate)};
}
