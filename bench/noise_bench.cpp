// Noise spectra: the PPSD of one channel-day at 100 Hz (47 one-hour windows of 13 segments each)
// beside the bare FFTs of the same segments, and a fleet's day (64 recorders x 3 channels, read
// from miniSEED day files and computed on every core).
//
//   build/bench/noise_bench                       the measurements
//   build/bench/noise_bench --write-day DIR       writes the simulated day as an SDS archive
#include "syntheticnoise.h"

#include "core/noise/ppsd.h"
#include "core/noise/psdestimator.h"
#include "dataformats/readers/miniseedsamplesreader.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

constexpr int kRate = 100;
constexpr double kSensitivity = 1.5e9;
constexpr int64_t kDayStart = 1772323200; // 2026-03-01 00:00:00 UTC
const char* const kChannels[] = {"HHZ", "HHN", "HHE"};

const boost::posix_time::ptime kDayStartTime = boost::posix_time::from_time_t(kDayStart);

const std::vector<int>& channelDay(int component = 0) {
    static const std::vector<int> days[3] = {syntheticnoise::day(kRate, kSensitivity, 1), syntheticnoise::day(kRate, kSensitivity, 2),
                                             syntheticnoise::day(kRate, kSensitivity, 3)};
    return days[component];
}

SampleRun dayRun(int component = 0) { return SampleRun{kDayStartTime, kRate, channelDay(component)}; }

void BM_PpsdOfAChannelDay(benchmark::State& state) {
    const SampleRun run = dayRun();
    const InstrumentResponse response = InstrumentResponse::flat(kSensitivity);
    Ppsd(kRate, response).add(SampleRun{run.start, kRate, std::vector<int>(run.samples.begin(), run.samples.begin() + 4 * 3600 * kRate)}); // plans made
    int windows = 0;
    for (auto _ : state) {
        Ppsd ppsd(kRate, response);
        ppsd.add(run);
        const Ppsd::Statistics statistics = ppsd.statistics();
        windows = statistics.windows;
        benchmark::DoNotOptimize(statistics.median.data());
    }
    state.counters["windows"] = windows;
}
BENCHMARK(BM_PpsdOfAChannelDay)->Unit(benchmark::kMillisecond);

// The floor: nothing but FFTW's transforms of the segments, on the same samples. First argument
// 0: every segment of every window (47 x 13); 1: each distinct segment once, as the PPSD
// transforms them (neighbouring windows share five of their thirteen). Second: 1 in single
// precision, as the PPSD transforms, 0 in double.
void BM_BareFftsOfTheSegments(benchmark::State& state) {
    const std::vector<int>& day = channelDay();
    const int window = 3600 * kRate, segment = window / 4, step = segment / 4;
    std::vector<size_t> starts;
    for (size_t w = 0; w + size_t(window) <= day.size(); w += size_t(window / 2))
        for (int s = 0; s < PsdEstimator::kSegments; ++s)
            starts.push_back(w + size_t(s * step));
    if (state.range(0) == 1) {
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    if (state.range(1) == 1) {
        const fftwf_plan plan = fftplans::realForwardSingle(segment);
        FftwArray<float> in{static_cast<size_t>(segment)};
        FftwArray<fftwf_complex> out{static_cast<size_t>(segment / 2 + 1)};
        for (auto _ : state) {
            for (size_t start : starts) {
                for (int i = 0; i < segment; ++i)
                    in[size_t(i)] = float(day[start + size_t(i)]);
                fftwf_execute_dft_r2c(plan, in.data(), out.data());
            }
            benchmark::DoNotOptimize(out.data());
        }
    } else {
        const fftw_plan plan = fftplans::realForward(segment);
        FftwArray<double> in{static_cast<size_t>(segment)};
        FftwArray<fftw_complex> out{static_cast<size_t>(segment / 2 + 1)};
        for (auto _ : state) {
            for (size_t start : starts) {
                for (int i = 0; i < segment; ++i)
                    in[size_t(i)] = day[start + size_t(i)];
                fftw_execute_dft_r2c(plan, in.data(), out.data());
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["ffts"] = double(starts.size());
}
BENCHMARK(BM_BareFftsOfTheSegments)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);

// An SDS archive of three day files (one per component) that the fleet's recorders all read:
// the day files come from the page cache after the first reading, as an archive's would on a
// machine with the memory for it.
const QString& fleetArchive() {
    static QTemporaryDir dir;
    static const bool written = [] {
        for (int c = 0; c < 3; ++c)
            syntheticnoise::writeMiniseed(dir.filePath(QStringLiteral("2026/XX/SIM01/%1.D/XX.SIM01..%1.D.2026.060").arg(kChannels[c])), "XX", "SIM01", "",
                                          kChannels[c], kDayStart, kRate, channelDay(c));
        return true;
    }();
    (void)written;
    static const QString path = dir.path();
    return path;
}

// 64 recorders x 3 channels: each channel-day read from its day file, decoded and its PPSD
// computed, state.range(0) threads taking the next channel as they finish one.
void BM_FleetDay(benchmark::State& state) {
    const QString root = fleetArchive();
    const int threads = int(state.range(0));
    const int jobs = 64 * 3;
    const InstrumentResponse response = InstrumentResponse::flat(kSensitivity);
    int64_t windows = 0;
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::atomic<int64_t> counted{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                for (int job = next++; job < jobs; job = next++) {
                    MiniseedSamplesReader reader(ChannelCode{"XX", "SIM01", "", kChannels[job % 3]});
                    reader.readAll(reader.filesFor({root}));
                    const auto channels = reader.channels();
                    if (channels.empty())
                        continue;
                    Ppsd ppsd(kRate, response);
                    for (const auto& run : channels[0].runs)
                        ppsd.add(run);
                    counted += ppsd.statistics().windows;
                }
            });
        for (auto& worker : workers)
            worker.join();
        windows = counted.load();
    }
    state.counters["channel_days"] = jobs;
    state.counters["windows"] = double(windows);
}
BENCHMARK(BM_FleetDay)->Arg(1)->Arg(int(std::max(1u, std::thread::hardware_concurrency())))->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-day") == 0) {
        const QString root = QString::fromLocal8Bit(argv[2]);
        for (int c = 0; c < 3; ++c) {
            const QString path = root + QStringLiteral("/2026/XX/SIM01/%1.D/XX.SIM01..%1.D.2026.060").arg(kChannels[c]);
            if (!syntheticnoise::writeMiniseed(path, "XX", "SIM01", "", kChannels[c], kDayStart, kRate, channelDay(c)))
                return 1;
            std::printf("%s\n", path.toLocal8Bit().constData());
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
