#pragma once

// A simulated day of ground noise for the noise benchmarks and pictures: velocity in counts of a
// sensor flat at `sensitivity` counts per m/s, whose acceleration PSD lies between Peterson's
// models (a quiet background some dB above the low model, and cultural noise at short periods
// that rises by day and falls at night), drawn in the frequency domain with random phases.

#include "core/noise/fftplans.h"
#include "core/noise/noisemodels.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace syntheticnoise {

// Velocity (m/s) of n samples whose acceleration PSD is levelDb(period), zero below `lowest` Hz.
template <class Level>
std::vector<double> velocity(size_t n, double rate, unsigned seed, Level levelDb, double lowest = 1.0 / 1500) {
    std::mt19937_64 generator(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    for (size_t k = 1; k < spectrum.size(); ++k) {
        const double f = k * rate / double(n);
        if (f < lowest)
            continue;
        const double w = 2 * std::numbers::pi * f;
        const double psd = std::pow(10.0, levelDb(1.0 / f) / 10.0) / (w * w); // velocity PSD
        // A one-sided PSD P gives E|X_k|^2 = P fs n / 2 for an unnormalised DFT.
        const double sigma = std::sqrt(psd * rate * double(n) / 4.0);
        spectrum[k] = {sigma * normal(generator), sigma * normal(generator)};
    }
    std::vector<double> out(n);
    fftw_plan plan = fftw_plan_dft_c2r_1d(int(n), reinterpret_cast<fftw_complex*>(spectrum.data()), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    for (double& v : out)
        v /= double(n);
    return out;
}

// A day at `rate` Hz in counts: a background 10 dB above the low model (seed chooses the
// realisation), and short-period noise 25 dB above it from 07:00 to 19:00.
inline std::vector<int> day(double rate, double sensitivity, unsigned seed) {
    const size_t n = size_t(86400 * rate);
    const auto background = velocity(n, rate, seed, [](double period) {
        const double p = std::clamp(period, noisemodels::kShortestPeriod, 1000.0);
        return noisemodels::lowNoiseDb(p) + 10.0;
    });
    const auto cultural = velocity(n, rate, seed + 1000, [](double period) {
        if (period > 2.0)
            return -300.0;
        const double p = std::max(period, noisemodels::kShortestPeriod);
        return noisemodels::lowNoiseDb(p) + 35.0 - 20.0 * std::max(0.0, period - 0.5);
    });
    std::vector<int> counts(n);
    for (size_t i = 0; i < n; ++i) {
        const double hour = i / rate / 3600.0;
        const double daytime = 0.5 * (std::tanh((hour - 7.0) * 2) - std::tanh((hour - 19.0) * 2));
        counts[i] = int(std::lround((background[i] + daytime * cultural[i]) * sensitivity));
    }
    return counts;
}

// Writes `samples` from `unixSeconds` as 4096-byte Steim-2 records with the project's coder.
inline bool writeMiniseed(const QString& path, const char* network, const char* station, const char* location, const char* channel,
                          int64_t unixSeconds, int rate, const std::vector<int>& samples) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    MiniseedCoder coder;
    coder.setRecordLength(4096);
    coder.setRate(rate);
    coder.setIds(station, location, channel, network);
    std::vector<int32_t> values(samples.begin(), samples.end());
    size_t at = 0;
    coder.startRecord(MiniseedCoder::kSteim2, unixSeconds - MiniseedCoder::kGpsEpochOffset, 0);
    while (at < values.size()) {
        const int took = coder.pack(std::span<const int32_t>(values.data() + at, values.size() - at));
        at += size_t(took);
        if (took == 0 || coder.isFull() || at == values.size()) {
            coder.finish();
            const auto record = coder.record();
            file.write(reinterpret_cast<const char*>(record.data()), qint64(record.size()));
            if (at < values.size())
                coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
        }
    }
    return file.error() == QFileDevice::NoError;
}

} // namespace syntheticnoise
