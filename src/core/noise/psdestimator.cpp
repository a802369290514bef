#include "core/noise/psdestimator.h"

#include <stdexcept>

#include <algorithm>
#include <cmath>
#include <numbers>

PeriodBins PeriodBins::forSegment(double rate, int segmentSamples) {
    PeriodBins bins;
    const double df = rate / segmentSamples;
    const int highest = segmentSamples / 2 - 1; // the Nyquist frequency's own index left out
    const double shortest = 2.0 * std::numbers::sqrt2 / rate; // the octave's upper edge at Nyquist
    const double longest = segmentSamples / rate / std::numbers::sqrt2;
    if (!(longest > shortest))
        return bins;
    for (int j = int(std::ceil(8.0 * std::log2(shortest) - 1e-9)); j <= int(std::floor(8.0 * std::log2(longest) + 1e-9)); ++j) {
        const double period = std::exp2(j / 8.0);
        const int first = std::max(1, int(std::ceil(1.0 / (period * std::numbers::sqrt2) / df - 1e-9)));
        const int last = std::min(highest, int(std::floor(std::numbers::sqrt2 / period / df + 1e-9)));
        if (last < first)
            continue;
        bins.periods.push_back(period);
        bins.first.push_back(first);
        bins.last.push_back(last);
    }
    return bins;
}

PsdEstimator::PsdEstimator(double rate, int windowSamples, const InstrumentResponse& response)
    : rate_(rate), windowSamples_(windowSamples), segmentSamples_(windowSamples / 4), segmentStep_(segmentSamples_ / 4) {
    if (!(rate > 0) || segmentStep_ < 4)
        throw std::invalid_argument("a PSD window needs at least 64 samples and a positive rate");
    bins_ = PeriodBins::forSegment(rate, segmentSamples_);
    plan_ = fftplans::realForwardSingle(segmentSamples_);
    in_.resize(size_t(segmentSamples_));
    out_.resize(size_t(segmentSamples_) / 2 + 1);

    const int n = segmentSamples_;
    taper_.assign(size_t(n), 1.0);
    const int edge = std::max(1, int(std::lround(0.05 * n)));
    for (int i = 0; i < edge; ++i) {
        const double w = 0.5 * (1.0 - std::cos(std::numbers::pi * (i + 0.5) / edge));
        taper_[size_t(i)] = w;
        taper_[size_t(n - 1 - i)] = w;
    }
    double squares = 0;
    for (double w : taper_)
        squares += w * w;
    scale_ = 2.0 / (rate * squares);

    inverseGain_.assign(size_t(n / 2 + 1), 0.0);
    for (int k = 1; k <= n / 2; ++k) {
        const double gain = response.accelerationGainSquared(k * rate / n);
        inverseGain_[size_t(k)] = gain > 0 ? 1.0 / gain : 0.0;
    }
}

namespace {

// The loops over every sample, built for AVX2 too where the processor has it (chosen when the
// program starts): twice the lanes of the SSE2 that every x86-64 has.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define MORVEL_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define MORVEL_WIDE_LOOPS
#endif

// Sum of the samples and of (index - centre) * sample, eight sums side by side: one running sum
// would wait for every addition before the next.
MORVEL_WIDE_LOOPS void lineSums(const int* __restrict samples, int n, double centre, double& sum, double& moment) {
    double sums[8] = {}, weighted[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int lane = 0; lane < 8; ++lane) {
            const double v = samples[i + lane];
            sums[lane] += v;
            weighted[lane] += (i + lane - centre) * v;
        }
    for (; i < n; ++i) {
        sums[0] += samples[i];
        weighted[0] += (i - centre) * samples[i];
    }
    sum = moment = 0;
    for (int lane = 0; lane < 8; ++lane) {
        sum += sums[lane];
        moment += weighted[lane];
    }
}

MORVEL_WIDE_LOOPS void detrendAndTaper(const int* __restrict samples, const double* __restrict taper, int n, double offset, double slope,
                                       float* __restrict out) {
    for (int k = 0; k < n; ++k)
        out[k] = float((samples[k] - offset - slope * k) * taper[k]);
}

MORVEL_WIDE_LOOPS void powers(const fftwf_complex* __restrict x, size_t n, float scale, float* __restrict out) {
    for (size_t k = 0; k < n; ++k)
        out[k] = (x[k][0] * x[k][0] + x[k][1] * x[k][1]) * scale;
}

} // namespace

void PsdEstimator::segmentPeriodogram(const int* samples, std::vector<float>& out) {
    const int n = segmentSamples_;
    // Least-squares line through the samples, over centred indices (their sum is zero).
    const double centre = 0.5 * (n - 1);
    double sum = 0, moment = 0;
    lineSums(samples, n, centre, sum, moment);
    const double mean = sum / n;
    const double spread = double(n) * (double(n) * n - 1.0) / 12.0; // sum of (i - centre)^2
    const double slope = moment / spread;
    detrendAndTaper(samples, taper_.data(), n, mean - slope * centre, slope, in_.data());
    fftwf_execute_dft_r2c(plan_, in_.data(), out_.data());
    const size_t bins = size_t(n / 2 + 1);
    if (out.size() != bins)
        out.resize(bins);
    powers(out_.data(), bins, float(scale_), out.data());
}

void PsdEstimator::levels(const std::vector<double>& sum, int count, std::vector<double>& db) const {
    // Summed bin by bin rather than from running totals: the levels span many decades, and a
    // difference of two large totals would lose the small ones.
    const size_t n = sum.size();
    acceleration_.resize(n);
    const double average = 1.0 / count;
    for (size_t k = 0; k < n; ++k)
        acceleration_[k] = sum[k] * average * inverseGain_[k];
    db.resize(bins_.size());
    for (size_t b = 0; b < bins_.size(); ++b) {
        const int first = bins_.first[b];
        const int last = bins_.last[b];
        double total = 0;
        for (int k = first; k <= last; ++k)
            total += acceleration_[size_t(k)];
        const double mean = total / (last - first + 1);
        db[b] = mean > 0 ? std::max(kFloorDb, 10.0 * std::log10(mean)) : kFloorDb;
    }
}

std::vector<double> PsdEstimator::windowLevels(const int* samples) {
    std::vector<float> periodogram;
    sum_.assign(size_t(segmentSamples_ / 2 + 1), 0.0);
    for (int s = 0; s < kSegments; ++s) {
        segmentPeriodogram(samples + size_t(s) * size_t(segmentStep_), periodogram);
        for (size_t k = 0; k < sum_.size(); ++k)
            sum_[k] += periodogram[k];
    }
    std::vector<double> db;
    levels(sum_, kSegments, db);
    return db;
}
