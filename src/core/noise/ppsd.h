#pragma once

#include "core/noise/instrumentresponse.h"
#include "core/noise/psdestimator.h"
#include "core/noise/samplerun.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <functional>
#include <vector>

// The probability density of a channel's PSDs over a long span: one-hour windows overlapping by
// half, each within one run of samples (a gap ends a window, none spans it), each the PSD of
// PsdEstimator; a histogram of all windows in 1 dB bins per period, its mode, and the median and
// 10th and 90th percentiles of the windows' levels.
class Ppsd {
public:
    static constexpr double kWindowSeconds = 3600.0;
    static constexpr double kLowestDb = -200.0;
    static constexpr double kHighestDb = -50.0;
    static constexpr int kHistogramBins = int(kHighestDb - kLowestDb);

    struct Window {
        boost::posix_time::ptime start;
        std::vector<double> db; // per period bin
    };

    struct Statistics {
        std::vector<double> periods;
        std::vector<double> mode;
        std::vector<double> median;
        std::vector<double> p10;
        std::vector<double> p90;
        // Per period, kHistogramBins counts from kLowestDb up; levels outside are not counted.
        std::vector<std::vector<int>> histogram;
        int windows = 0;
    };

    // `windowSeconds`: shorter windows for tests and quick looks; the method's is one hour.
    Ppsd(double rate, const InstrumentResponse& response, double windowSeconds = kWindowSeconds);

    double rate() const { return estimator_.rate(); }
    const std::vector<double>& periods() const { return estimator_.bins().periods; }
    // The windows of `run`, appended in time order. Progress gets the run's samples done so far.
    // A run of another rate is refused (false).
    bool add(const SampleRun& run, const std::function<void(size_t done)>& progress = {});
    const std::vector<Window>& windows() const { return windows_; }
    Statistics statistics() const;

private:
    PsdEstimator estimator_;
    std::vector<Window> windows_;
};

// The p-th percentile (0-100) of `values`, interpolated between neighbours; sorts them.
double percentile(std::vector<double>& values, double p);
