/*
 * Cuts runs into half-overlapping windows, takes each window's dB levels from the PSD estimator
 * and condenses them into statistics per period. Each accepted run appends to the same list of
 * windows, and the statistics are computed afresh from all windows gathered so far. Window levels,
 * periods and histogram rows share one index, the period bin.
 */
#include "core/noise/ppsd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

Ppsd::Ppsd(double rate, const InstrumentResponse& response, double windowSeconds)
    : estimator_(rate, int(std::lround(windowSeconds * rate)), response) {}

bool Ppsd::add(const SampleRun& run, const std::function<void(size_t)>& progress) {
    // The estimator's taper scale, gains and period bins were computed for one rate, so the match
    // must be exact.
    if (run.rate != estimator_.rate())
        return false;
    const size_t window = size_t(estimator_.windowSamples());
    const size_t advance = window / 2;
    // For an hour at 100 Hz the window is 360000 samples, the advance 180000 and the step 22500.
    // The advance is then 8 steps, so a window reuses 5 of its 13 segments from the one before.
    const size_t step = size_t(estimator_.segmentStep());
    const size_t bins = size_t(estimator_.segmentSamples() / 2 + 1);
    // The segments of neighbouring windows coincide where the window's advance is a whole number
    // of segment steps (an hour at any whole rate): each is transformed once.
    std::map<size_t, std::vector<float>> periodograms;
    // The arrays of segments no window needs any more, for the next ones.
    std::vector<std::vector<float>> spare;
    std::vector<double> sum(bins);
    // Only whole windows count: a shorter run adds none and is still accepted, and a leftover tail
    // is not used.
    for (size_t start = 0; start + window <= run.samples.size(); start += advance) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int s = 0; s < PsdEstimator::kSegments; ++s) {
            const size_t at = start + size_t(s) * step;
            auto found = periodograms.find(at);
            if (found == periodograms.end()) {
                std::vector<float> array;
                if (!spare.empty()) {
                    array = std::move(spare.back());
                    spare.pop_back();
                }
                found = periodograms.emplace(at, std::move(array)).first;
                estimator_.segmentPeriodogram(run.samples.data() + at, found->second);
            }
            const float* p = found->second.data();
            for (size_t k = 0; k < bins; ++k)
                sum[k] += p[k];
        }
        // The map is ordered by first sample, and no later window starts before start + advance,
        // so every segment below that is finished with. Its array is recycled rather than
        // allocated again.
        const auto needed = periodograms.lower_bound(start + advance);
        for (auto it = periodograms.begin(); it != needed; ++it)
            spare.push_back(std::move(it->second));
        periodograms.erase(periodograms.begin(), needed);
        Window w;
        w.start = run.timeOf(double(start));
        estimator_.levels(sum, PsdEstimator::kSegments, w.db);
        windows_.push_back(std::move(w));
        // Only the advance is reported as done, since the next window reads the other half again;
        // the call after the loop reports the full length, tail included.
        if (progress)
            progress(start + advance);
    }
    if (progress)
        progress(run.samples.size());
    return true;
}

double percentile(std::vector<double>& values, double p) {
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    // A fractional position in the sorted values: for 1, 2, 3, 4 and p = 90 it is 2.7, which gives
    // 3 + 0.7 * (4 - 3) = 3.7.
    const double at = p / 100.0 * double(values.size() - 1);
    const size_t below = size_t(std::floor(at));
    // At p = 100 there is no upper neighbour, so the last value is paired with itself.
    const size_t above = std::min(values.size() - 1, below + 1);
    return values[below] + (at - double(below)) * (values[above] - values[below]);
}

Ppsd::Statistics Ppsd::statistics() const {
    Statistics s;
    s.periods = periods();
    s.windows = int(windows_.size());
    const size_t n = s.periods.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    s.mode.assign(n, nan);
    s.median.assign(n, nan);
    s.p10.assign(n, nan);
    s.p90.assign(n, nan);
    s.histogram.assign(n, std::vector<int>(size_t(kHistogramBins), 0));
    std::vector<double> levels;
    for (size_t b = 0; b < n; ++b) {
        levels.clear();
        auto& counts = s.histogram[b];
        for (const auto& w : windows_) {
            const double db = w.db[b];
            levels.push_back(db);
            // The range is checked before the cast, as a negative value has no valid index. A
            // level of -120.3 falls into bin 79. Levels outside the histogram still count in the
            // percentiles.
            const double bin = std::floor(db - kLowestDb);
            if (bin >= 0 && bin < kHistogramBins)
                ++counts[size_t(bin)];
        }
        // Of equally full bins the first, lowest one wins. The mode is the bin's centre, -120.5 dB
        // for bin 79, and stays NaN when the histogram row is empty.
        const auto most = std::max_element(counts.begin(), counts.end());
        if (most != counts.end() && *most > 0)
            s.mode[b] = kLowestDb + double(most - counts.begin()) + 0.5;
        s.p10[b] = percentile(levels, 10);
        s.median[b] = percentile(levels, 50);
        s.p90[b] = percentile(levels, 90);
    }
    return s;
}
