/*
 * Converts between sample positions and times, cuts a time span out of a run, and joins pieces
 * into unbroken runs. Times are computed from a run's start and rate, so joining appends samples
 * without storing the piece's own start.
 */
#include "core/noise/samplerun.h"

#include <algorithm>
#include <cmath>

namespace {
int64_t microsecondsBetween(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
    return (b - a).total_microseconds();
}
} // namespace

boost::posix_time::ptime SampleRun::timeOf(double index) const {
    return start + boost::posix_time::microseconds(std::llround(index / rate * 1e6));
}

SampleRun SampleRun::between(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) const {
    SampleRun part;
    part.rate = rate;
    const double size = double(samples.size());
    // Rounding up takes the first sample at or after each limit, which makes the end exclusive: at
    // 100 Hz, 25 ms to 50 ms gives samples 3 and 4. The small subtraction keeps rounding errors
    // from skipping a sample exactly on the limit. A special time leaves that side open.
    double first = from.is_special() ? 0.0 : std::ceil(microsecondsBetween(start, from) * 1e-6 * rate - 1e-6);
    double last = to.is_special() ? size : std::ceil(microsecondsBetween(start, to) * 1e-6 * rate - 1e-6);
    first = std::clamp(first, 0.0, size);
    last = std::clamp(last, 0.0, size);
    part.start = timeOf(first);
    if (last > first)
        part.samples.assign(samples.begin() + ptrdiff_t(first), samples.begin() + ptrdiff_t(last));
    return part;
}

std::vector<SampleRun> joinRuns(std::vector<SampleRun> pieces) {
    std::stable_sort(pieces.begin(), pieces.end(), [](const SampleRun& a, const SampleRun& b) { return a.start < b.start; });
    std::vector<SampleRun> runs;
    for (auto& piece : pieces) {
        if (piece.samples.empty())
            continue;
        if (!runs.empty()) {
            SampleRun& run = runs.back();
            const double halfSample = 0.5e6 / run.rate;
            // A gap or an overlap of half a sample or more starts a new run, as does another rate.
            if (piece.rate == run.rate && std::abs(double(microsecondsBetween(run.end(), piece.start))) < halfSample) {
                run.samples.insert(run.samples.end(), piece.samples.begin(), piece.samples.end());
                continue;
            }
        }
        runs.push_back(std::move(piece));
    }
    return runs;
}
