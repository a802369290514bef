// Steim-2 throughput of our record coder and decoder against the reference library, on the same
// 512-byte records, in samples per second, on two data sets: a seismic-like random walk (mostly
// small steps, now and then a large one: most records use the short layouts) and full-range noise
// (differences of up to 29 bits: the long layouts). After the runs the ratios ours / reference are
// printed per data set. Decoding is measured twice: as the program runs (wide vector instructions
// where the processor has them) and the portable way.

#include "dataformats/decoders/miniseedblockettedecoder.h"
#include "dataformats/encoders/miniseed/miniseedcoder.h"

#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 100;
// 2^18 = 262144 samples, about 44 minutes of signal at kRate.
constexpr size_t kSamples = 1 << 18;
// 2021-07-04 12:00:00 UTC
constexpr int64_t kStartSeconds = 1625400000;

// The values serve as indexes into kDataSetNames and the arrays in signal() and
// referenceRecords(), and as the benchmarks' arguments, so they must stay 0 and 1 in this order.
enum DataSet { kRandomWalk = 0, kFullRangeNoise = 1 };
const char* const kDataSetNames[] = {"random walk", "full-range noise"};

std::vector<int32_t> makeSignal(DataSet set) {
    // The fixed seed gives each run the same signal, so figures from different runs can be
    // compared.
    std::mt19937 gen(42);
    std::vector<int32_t> v(kSamples);
    if (set == kRandomWalk) {
        std::normal_distribution<double> small(0.0, 40.0);
        std::uniform_int_distribution<int> rare(0, 99);
        double x = 0;
        for (auto& s : v) {
            // About one step in a hundred is a thousand times larger. The sum stays a double, so
            // the fractions cut off in the stored samples are not lost from the walk.
            x += rare(gen) == 0 ? small(gen) * 1000 : small(gen);
            s = static_cast<int32_t>(x);
        }
    } else {
        // Two samples differ by less than 2^29, the largest Steim-2 difference.
        std::uniform_int_distribution<int32_t> noise(-(1 << 27), (1 << 27) - 1);
        for (auto& s : v)
            s = noise(gen);
    }
    return v;
}

const std::vector<int32_t>& signal(DataSet set) {
    // Both sets are made at the first call, whichever is asked for, and then shared. Benchmarks
    // call this before their timed loop, so making them is not measured.
    static const std::vector<int32_t> sets[] = {makeSignal(kRandomWalk), makeSignal(kFullRangeNoise)};
    return sets[set];
}

// The signal packed by the reference library: the records both decoders read.
std::vector<byte_array> packWithReference(DataSet set) {
    std::vector<byte_array> out;
    // A copy, because the library's sample pointer is not const and the shared signal must stay as
    // it is.
    std::vector<int32_t> samples = signal(set);
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->station, sizeof msr->station, "BENCH");
    std::snprintf(msr->channel, sizeof msr->channel, "HHZ");
    msr->starttime = static_cast<hptime_t>(kStartSeconds) * HPTMODULUS;
    msr->samprate = kRate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    // The record only borrows the vector's memory; see the reset before msr_free below.
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';
    int64_t packed = 0;
    // The last two arguments are flush and verbosity. With flush on, the samples left at the end
    // are written as a last, partly filled record instead of being held back.
    msr_pack(
        msr,
        [](char* record, int length, void* target) {
            // The bytes are copied because the library owns the record buffer only lent to this
            // handler. The lambda captures nothing, so that it converts to a C function pointer,
            // and gets the output through target.
            static_cast<std::vector<byte_array>*>(target)->emplace_back(
                reinterpret_cast<const std::byte*>(record), reinterpret_cast<const std::byte*>(record) + length);
        },
        &out, &packed, 1, 0);
    // msr_free also frees the sample buffer, which here belongs to the vector: without the reset
    // it would be freed twice.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return out;
}

const std::vector<byte_array>& referenceRecords(DataSet set) {
    static const std::vector<byte_array> records[] = {packWithReference(kRandomWalk), packWithReference(kFullRangeNoise)};
    return records[set];
}

DataSet dataSet(const benchmark::State& state) { return static_cast<DataSet>(state.range(0)); }

void decodeOurs(benchmark::State& state) {
    const auto& records = referenceRecords(dataSet(state));
    MiniseedBlocketteDecoder decoder;
    int64_t samples = 0;
    for (auto _ : state) {
        for (const byte_array& record : records) {
            decoder.decode(record);
            // Fetching the samples is inside the timed loop, so its cost counts as part of
            // decoding.
            const QVector<int> decoded = decoder.samples();
            benchmark::DoNotOptimize(decoded.constData());
            samples += decoded.size();
        }
    }
    // The count has been summed over all rounds already, so it is not multiplied by the iterations
    // as in the encoders.
    state.SetItemsProcessed(samples);
}

void BM_Decode_Ours(benchmark::State& state) { decodeOurs(state); }

// Without the wide vector instructions: what a processor without them gets.
void BM_Decode_OursPortable(benchmark::State& state) {
    // The switch is static and so holds for every decoder in the process. It is set back
    // afterwards, or later runs would be measured the portable way too.
    MiniseedBlocketteDecoder::allowVectorUnpacking(false);
    decodeOurs(state);
    MiniseedBlocketteDecoder::allowVectorUnpacking(true);
}

void BM_Decode_Libmseed(benchmark::State& state) {
    // msr_unpack wants a writable buffer and the shared records are const, so they are copied
    // before the timing begins.
    std::vector<std::vector<char>> records;
    for (const byte_array& r : referenceRecords(dataSet(state)))
        records.emplace_back(reinterpret_cast<const char*>(r.data()), reinterpret_cast<const char*>(r.data()) + r.size());
    // Starting from null, the first msr_unpack allocates the structure and later calls reuse it;
    // it is freed once, after the loop.
    MSRecord* msr = nullptr;
    int64_t samples = 0;
    for (auto _ : state) {
        for (auto& record : records) {
            // The 1 asks for the samples to be unpacked; with 0 only the header would be parsed.
            if (msr_unpack(record.data(), static_cast<int>(record.size()), &msr, 1, 0) != MS_NOERROR)
                state.SkipWithError("libmseed refused a record");
            benchmark::DoNotOptimize(msr->datasamples);
            samples += msr->numsamples;
        }
    }
    msr_free(&msr);
    state.SetItemsProcessed(samples);
}

void BM_Encode_Ours(benchmark::State& state) {
    const auto& samples = signal(dataSet(state));
    MiniseedCoder coder;
    coder.setRecordLength(512);
    coder.setRate(kRate);
    coder.setIds("BENCH", "", "HHZ", "  ");
    std::vector<std::byte> out(512);
    for (auto _ : state) {
        // The coder is given its start in seconds from the GPS epoch, hence the offset taken from
        // the Unix time.
        coder.startRecord(MiniseedCoder::kSteim2, kStartSeconds - MiniseedCoder::kGpsEpochOffset, 0);
        std::span<const int32_t> rest(samples);
        while (!rest.empty()) {
            // pack() returns how many samples it took, and the rest goes to the next call, so one
            // signal spreads over many records.
            rest = rest.subspan(static_cast<size_t>(coder.pack(rest)));
            // Besides a full record, the end of the signal also finishes one, as the flush does on
            // the reference's side.
            if (coder.isFull() || rest.empty()) {
                coder.finish();
                // The reference's handler copies each record too, so both sides carry the same
                // extra work.
                std::copy(coder.record().begin(), coder.record().end(), out.begin());
                benchmark::DoNotOptimize(out.data());
                // The next record starts at the time and sample index the coder has reached, so
                // the records follow one another without a gap.
                coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size()));
}

void BM_Encode_Libmseed(benchmark::State& state) {
    std::vector<int32_t> samples = signal(dataSet(state));
    std::vector<char> out(512);
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->station, sizeof msr->station, "BENCH");
    std::snprintf(msr->channel, sizeof msr->channel, "HHZ");
    msr->samprate = kRate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sampletype = 'i';
    for (auto _ : state) {
        // Start, samples and count are set anew, so each round packs the whole signal from the
        // same time.
        msr->starttime = static_cast<hptime_t>(kStartSeconds) * HPTMODULUS;
        msr->datasamples = samples.data();
        msr->numsamples = static_cast<int64_t>(samples.size());
        int64_t packed = 0;
        msr_pack(
            msr,
            [](char* record, int length, void* target) {
                auto* buffer = static_cast<std::vector<char>*>(target);
                // Each record overwrites the one before. The buffer's 512 bytes must not be fewer
                // than reclen.
                std::copy(record, record + length, buffer->begin());
                benchmark::DoNotOptimize(buffer->data());
            },
            &out, &packed, 1, 0);
    }
    msr->datasamples = nullptr;
    msr_free(&msr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size()));
}

// The argument becomes part of the name, as in "BM_Decode_Ours/0". printRatios() looks the runs up
// by these names, so a renamed benchmark must be renamed there too.
BENCHMARK(BM_Decode_Ours)->Arg(kRandomWalk)->Arg(kFullRangeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_OursPortable)->Arg(kRandomWalk)->Arg(kFullRangeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Libmseed)->Arg(kRandomWalk)->Arg(kFullRangeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Ours)->Arg(kRandomWalk)->Arg(kFullRangeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Libmseed)->Arg(kRandomWalk)->Arg(kFullRangeNoise)->Unit(benchmark::kMillisecond);

// Keeps the samples-per-second figure of every run for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // The counter exists only for runs that called SetItemsProcessed. A name reported
            // again replaces its earlier rate.
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                rates[run.benchmark_name()] = rate->second.value;
        }
    }

    void printRatios() const {
        const struct {
            const char* label;
            const char* ours;
            const char* reference;
        } pairs[] = {{"Decode", "BM_Decode_Ours/", "BM_Decode_Libmseed/"},
                     {"Decode (portable)", "BM_Decode_OursPortable/", "BM_Decode_Libmseed/"},
                     {"Encode", "BM_Encode_Ours/", "BM_Encode_Libmseed/"}};
        for (int set : {kRandomWalk, kFullRangeNoise}) {
            for (const auto& pair : pairs) {
                const auto ours = rates.find(pair.ours + std::to_string(set));
                const auto reference = rates.find(pair.reference + std::to_string(set));
                // A benchmark left out by a filter on the command line has no rate, and its pair
                // is passed over; the last test keeps the division from a zero rate.
                if (ours == rates.end() || reference == rates.end() || reference->second <= 0)
                    continue;
                // A ratio above 1 means ours is faster: 300 against 200 Msamples/s prints 1.50.
                std::printf("%s, %s: ours %.1f Msamples/s, libmseed %.1f Msamples/s, ratio %.2f\n", pair.label,
                            kDataSetNames[set], ours->second / 1e6, reference->second / 1e6, ours->second / reference->second);
            }
        }
    }

    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the library's own flags out of argv, so whatever is left is unknown and
    // ends the program.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The reference library warns on stderr about nothing we need here.
    ms_loginit(nullptr, nullptr, nullptr, nullptr);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
