#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <compare>
#include <cstdint>

// A sample-aligned time: whole seconds since 1970-01-01 00:00 UTC and the index of the sample
// within that second at the channel's rate (0 <= sample < rate).
struct SampleTime {
    int64_t seconds = 0;
    int sample = 0;

    // 1970 + seconds + trunc(sample / rate * 1e6) microseconds.
    boost::posix_time::ptime toPtime(int rate) const;
    // Rounds the sub-second part to the nearest sample; a sample index that reaches `rate` carries
    // into the next second.
    static SampleTime fromPtime(const boost::posix_time::ptime& t, int rate);

    // This time moved forward by `count` samples at `rate`, carrying whole seconds.
    SampleTime advanced(int64_t count, int rate) const;

    friend auto operator<=>(const SampleTime&, const SampleTime&) = default;
};
