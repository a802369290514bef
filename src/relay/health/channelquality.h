#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <deque>
#include <optional>
#include <vector>

// One channel's quality, kept record by record as the archive takes them: how late its data is,
// how much of the last hour and day it covers (of the part since its first record here, when that
// is shorter: a relay just started knows nothing of the hour before), its gaps and overlaps of the day (half a sample is
// the tolerance) and the newest timing quality. Holds at most a day of covered spans, merged.
class ChannelQuality {
public:
    using Time = boost::posix_time::ptime;
    using Duration = boost::posix_time::time_duration;

    struct Break {
        Time from;
        Time to;
    };
    struct Figures {
        Time newestEnd;           // just after the newest archived sample
        Duration arrivalDelay;    // from the last record's last sample to its arrival
        double availabilityHour = 0; // percent
        double availabilityDay = 0;
        int gapsToday = 0;
        Duration gapLengthToday;
        int overlapsToday = 0;
        Duration overlapLengthToday;
        std::optional<int> timingQuality;
        uint64_t records = 0;
    };

    // A record of `start` to `end` (just after its last sample) at `rate`, archived at `arrival`.
    void add(Time start, Time end, double rate, Time arrival, std::optional<int> timingQuality);
    Figures figures(Time now) const;
    // The gaps found since the last call, for the station's log.
    std::vector<Break> takeNewGaps();

private:
    struct Span {
        Time from;
        Time to;
    };
    void startDay(Time day);
    // Spans closer than the tolerance are one: the recorder's clock, not missing data.
    void merge(Span span, Duration tolerance);
    double coveredPercent(Time now, Duration window) const;

    std::deque<Span> spans_; // in time order, disjoint
    Time firstStart_;
    Time newestEnd_;
    Duration arrivalDelay_;
    std::optional<int> timingQuality_;
    uint64_t records_ = 0;
    boost::gregorian::date today_;
    int gaps_ = 0;
    Duration gapLength_;
    int overlaps_ = 0;
    Duration overlapLength_;
    std::vector<Break> newGaps_;
};
