#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <vector>

// Samples of one channel without a gap or an overlap: the first one's time and the rate say when
// every other was taken.
struct SampleRun {
    boost::posix_time::ptime start;
    double rate = 0;
    std::vector<int> samples;

    // The time of sample `index` (which may be samples.size(): just after the last).
    boost::posix_time::ptime timeOf(double index) const;
    boost::posix_time::ptime end() const { return timeOf(double(samples.size())); }
    // The samples from `from` up to `to`, as a run of its own (empty when nothing lies between).
    SampleRun between(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) const;
};

// Joins pieces of one channel, in any order, into runs: a piece continues a run when it starts
// where the run's next sample is due, within half a sample. Anything else (a gap, an overlap, a
// change of rate) starts a new run; nothing is ever filled in or dropped. Overlapping pieces
// stay as separate runs.
std::vector<SampleRun> joinRuns(std::vector<SampleRun> pieces);
