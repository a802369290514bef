#pragma once

#include "core/noise/fftplans.h"
#include "core/noise/instrumentresponse.h"

#include <vector>

// The period bins a PSD is smoothed into: centres 1/8 octave apart (2^(j/8) s), each averaging the
// frequencies of a whole octave around its centre, from the shortest period the rate resolves to
// the longest a segment does.
struct PeriodBins {
    std::vector<double> periods;
    // The frequency indices (of a segment's spectrum) each bin averages, inclusive.
    std::vector<int> first;
    std::vector<int> last;

    static PeriodBins forSegment(double rate, int segmentSamples);
    size_t size() const { return periods.size(); }
};

// The PSD of one window of a channel's samples, in dB relative to 1 (m/s^2)^2/Hz per period bin:
// 13 segments of a quarter of the window each, 75 % overlapping, every one with its mean and
// trend removed, a cosine taper over 5 % at each end, and its FFT (single precision); the segments' periodograms are
// averaged, divided by the response's acceleration gain and smoothed into the period bins.
// Not thread-safe (it keeps its scratch arrays): one estimator per thread.
class PsdEstimator {
public:
    static constexpr int kSegments = 13;
    // What a bin with no power at all (a channel that holds one value) is shown as.
    static constexpr double kFloorDb = -400.0;

    PsdEstimator(double rate, int windowSamples, const InstrumentResponse& response);

    double rate() const { return rate_; }
    int windowSamples() const { return windowSamples_; }
    int segmentSamples() const { return segmentSamples_; }
    int segmentStep() const { return segmentStep_; }
    const PeriodBins& bins() const { return bins_; }

    // One segment's periodogram in counts^2/Hz (indices 0 to segmentSamples/2), from
    // `segmentSamples` samples. Kept in single precision: a day's PPSD reads each many times.
    void segmentPeriodogram(const int* samples, std::vector<float>& out);
    // The dB per bin of the average of `count` periodograms whose sum is `sum`.
    void levels(const std::vector<double>& sum, int count, std::vector<double>& db) const;
    // Both, for the window of `windowSamples` samples that starts at `samples`.
    std::vector<double> windowLevels(const int* samples);

private:
    double rate_;
    int windowSamples_;
    int segmentSamples_;
    int segmentStep_;
    PeriodBins bins_;
    fftwf_plan plan_;
    std::vector<double> taper_;
    // 2 / (rate * sum of the taper's squares): a periodogram in counts^2/Hz from |X|^2.
    double scale_ = 1.0;
    // 1 / |counts per m/s^2|^2 at each frequency index (0 at index 0).
    std::vector<double> inverseGain_;
    FftwArray<float> in_;
    FftwArray<fftwf_complex> out_;
    std::vector<double> sum_;
    mutable std::vector<double> acceleration_;
};
