// Steim-2 decode throughput of MiniseedBlocketteDecoder against the reference miniSEED library,
// on the same 512-byte records, in samples per second.

#include "dataformats/decoders/miniseedblockettedecoder.h"

#include <benchmark/benchmark.h>
#include <libmseed.h>

#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <vector>

namespace {

// Handler for msr_pack, with target the vector passed along with it. It copies the record, as the
// library's buffer is only lent for the call.
void collect(char* record, int length, void* target) {
    auto* records = static_cast<std::vector<byte_array>*>(target);
    const auto* first = reinterpret_cast<const std::byte*>(record);
    records->emplace_back(first, first + length);
}

// A seismic-looking random walk: mostly small steps, now and then a large one.
struct Records {
    std::vector<byte_array> records;
    // How many samples the records hold together, the factor both benchmarks use for their rate.
    int64_t samples = 0;

    Records() {
        // A fixed seed, so each run decodes the same records.
        std::mt19937 rng(11);
        std::normal_distribution<double> small(0, 40);
        std::uniform_int_distribution<int> rare(0, 99);
        std::vector<int32_t> data(1000000);
        double x = 0;
        for (auto& s : data) {
            // x keeps its fraction between steps; only the stored sample is cut to a whole number.
            x += rare(rng) == 0 ? small(rng) * 1000 : small(rng);
            s = static_cast<int32_t>(x);
        }
        MSRecord* msr = msr_init(nullptr);
        std::strcpy(msr->network, "XX");
        std::strcpy(msr->station, "BENCH");
        std::strcpy(msr->channel, "HHZ");
        msr->dataquality = 'D';
        msr->starttime = ms_timestr2hptime(const_cast<char*>("2026-12-13T10:00:00"));
        msr->samprate = 100;
        msr->reclen = 512;
        msr->encoding = DE_STEIM2;
        msr->byteorder = 1;
        msr->datasamples = data.data();
        msr->numsamples = static_cast<int64_t>(data.size());
        msr->sampletype = 'i';
        int64_t packed = 0;
        // The 1 is the flush flag: the samples left at the end still go out in a shorter last
        // record.
        msr_pack(msr, collect, &records, &packed, 1, 0);
        // The samples belong to the vector; msr_free would otherwise free them as well.
        msr->datasamples = nullptr;
        msr_free(&msr);
        // Taken from the library's own count of packed samples, so the rates rest on what the
        // records really contain.
        samples = packed;
    }
};

const Records& records() {
    // Built at the first call and shared by both benchmarks, which call it before their timed
    // loops.
    static const Records r;
    return r;
}

void OursSteim2Decode(benchmark::State& state) {
    const auto& r = records();
    MiniseedBlocketteDecoder decoder;
    for (auto _ : state) {
        for (const auto& record : r.records) {
            decoder.decode(record);
            const QVector<int> samples = decoder.samples();
            benchmark::DoNotOptimize(samples.constData());
        }
    }
    // Each round decodes the whole set, so ten rounds over 1000000 samples count as 10000000.
    state.SetItemsProcessed(state.iterations() * r.samples);
}

void LibmseedSteim2Decode(benchmark::State& state) {
    auto copies = records().records; // msr_unpack takes a mutable buffer
    // The first msr_unpack allocates the structure, the later ones reuse it.
    MSRecord* msr = nullptr;
    for (auto _ : state) {
        for (auto& record : copies) {
            // 512 must equal the reclen the records were packed with; the 1 after msr asks for the
            // samples, not just the header.
            msr_unpack(reinterpret_cast<char*>(record.data()), 512, &msr, 1, 0);
            benchmark::DoNotOptimize(msr->datasamples);
        }
    }
    msr_free(&msr);
    state.SetItemsProcessed(state.iterations() * records().samples);
}

// Registered without arguments, so the reported names carry no suffix and main finds them by the
// bare function name.
BENCHMARK(OursSteim2Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(LibmseedSteim2Decode)->Unit(benchmark::kMillisecond);

// Keeps the rates so that the ratio can be printed after the table.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Present only for runs that set their processed items.
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ours = reporter.rates.find("OursSteim2Decode");
    const auto reference = reporter.rates.find("LibmseedSteim2Decode");
    // A filter on the command line can leave out either benchmark; the ratio is printed only when
    // both have run and the divisor is above zero.
    if (ours != reporter.rates.end() && reference != reporter.rates.end() && reference->second > 0) {
        std::cout << "Steim-2 decode: ours " << ours->second / 1e6 << " M samples/s, libmseed " << reference->second / 1e6
                  << " M samples/s, ratio " << ours->second / reference->second << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
