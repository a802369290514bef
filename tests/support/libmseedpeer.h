#pragma once

// Reads records and files with the reference miniSEED library, so that tests can compare what it
// sees with what our coder meant to write.

#include <libmseed.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace libmseedpeer {

struct Record {
    std::string network, station, location, channel;
    int sequence = 0;
    hptime_t start = 0;
    double rate = 0;
    int encoding = 0;
    int reclen = 0;
    // Blockette 1001's timing quality, -1 without one; the I/O and clock flags of the header.
    int timingQuality = -1;
    int ioClockFlags = 0;
    std::vector<int32_t> samples;
};

struct Trace {
    std::string network, station, location, channel;
    hptime_t start = 0;
    double rate = 0;
    std::vector<int32_t> samples;
};

inline Record fromMsr(const MSRecord* msr) {
    Record r;
    r.network = msr->network;
    r.station = msr->station;
    r.location = msr->location;
    r.channel = msr->channel;
    r.sequence = msr->sequence_number;
    r.start = msr->starttime;
    r.rate = msr->samprate;
    r.encoding = msr->encoding;
    r.reclen = msr->reclen;
    if (msr->Blkt1001)
        r.timingQuality = msr->Blkt1001->timing_qual;
    if (msr->fsdh)
        r.ioClockFlags = msr->fsdh->io_flags;
    if (msr->sampletype == 'i' && msr->numsamples > 0) {
        const auto* data = static_cast<const int32_t*>(msr->datasamples);
        r.samples.assign(data, data + msr->numsamples);
    }
    return r;
}

// Unpacks one record with its samples; false when the library refuses it.
inline bool unpack(std::span<const std::byte> bytes, Record& out) {
    std::vector<char> copy(reinterpret_cast<const char*>(bytes.data()),
                           reinterpret_cast<const char*>(bytes.data()) + bytes.size());
    MSRecord* msr = nullptr;
    const int rc = msr_unpack(copy.data(), static_cast<int>(copy.size()), &msr, 1, 0);
    if (rc == MS_NOERROR)
        out = fromMsr(msr);
    msr_free(&msr);
    return rc == MS_NOERROR;
}

// Every record of a file, in file order; `ok` is false when the library stopped on an error.
inline std::vector<Record> readRecords(const std::string& path, bool* ok = nullptr) {
    std::vector<Record> records;
    MSFileParam* fp = nullptr;
    MSRecord* msr = nullptr;
    int rc;
    while ((rc = ms_readmsr_r(&fp, &msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0)) == MS_NOERROR)
        records.push_back(fromMsr(msr));
    if (ok)
        *ok = rc == MS_ENDOFFILE;
    ms_readmsr_r(&fp, &msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    return records;
}

// The file's continuous traces as the library joins them (default time and rate tolerances).
inline std::vector<Trace> readTraces(const std::string& path, bool* ok = nullptr) {
    std::vector<Trace> traces;
    MSTraceGroup* group = nullptr;
    const int rc = ms_readtraces(&group, path.c_str(), 0, -1.0, -1.0, 0, 1, 1, 0);
    if (ok)
        *ok = rc == MS_NOERROR;
    if (group) {
        for (const MSTrace* t = group->traces; t; t = t->next) {
            Trace trace{t->network, t->station, t->location, t->channel, t->starttime, t->samprate, {}};
            if (t->sampletype == 'i' && t->numsamples > 0) {
                const auto* data = static_cast<const int32_t*>(t->datasamples);
                trace.samples.assign(data, data + t->numsamples);
            }
            traces.push_back(std::move(trace));
        }
        mst_freegroup(&group);
    }
    return traces;
}

// Packs samples the way a recorder writes them: 512-byte Steim-2 records, big-endian, blockette
// 1000, data from byte 64.
inline std::vector<std::vector<std::byte>> pack(const char* station, const char* location, const char* channel,
                                                hptime_t start, int rate, std::vector<int32_t> samples,
                                                int firstSequence = 1) {
    std::vector<std::vector<std::byte>> records;
    MSRecord* msr = msr_init(nullptr);
    std::snprintf(msr->network, sizeof msr->network, "%s", "");
    std::snprintf(msr->station, sizeof msr->station, "%s", station);
    std::snprintf(msr->location, sizeof msr->location, "%s", location);
    std::snprintf(msr->channel, sizeof msr->channel, "%s", channel);
    msr->starttime = start;
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->sequence_number = firstSequence;
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';
    int64_t packed = 0;
    msr_pack(
        msr,
        [](char* record, int length, void* target) {
            auto* out = static_cast<std::vector<std::vector<std::byte>>*>(target);
            out->emplace_back(reinterpret_cast<const std::byte*>(record),
                              reinterpret_cast<const std::byte*>(record) + length);
        },
        &records, &packed, 1, 0);
    msr->datasamples = nullptr; // ours, not the library's to free
    msr_free(&msr);
    return records;
}

// libmseed time of `sample` within Unix second `seconds` at `rate`.
inline hptime_t hptimeOf(int64_t seconds, int sample, int rate) {
    return static_cast<hptime_t>(seconds) * HPTMODULUS + static_cast<hptime_t>(sample) * HPTMODULUS / rate;
}

// Test signals; each is deterministic for a given length.
inline std::vector<int32_t> randomSignal(size_t n, int32_t amplitude, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> dist(-amplitude, amplitude);
    std::vector<int32_t> v(n);
    for (auto& x : v)
        x = dist(gen);
    return v;
}

// A random walk whose steps have random widths from 1 to 29 bits: every Steim-2 layout is used.
inline std::vector<int32_t> mixedWidthSignal(size_t n, unsigned seed = 11) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> width(1, 29);
    int64_t x = 0;
    std::vector<int32_t> v(n);
    for (auto& s : v) {
        const int w = width(gen);
        const int64_t half = int64_t{1} << (w - 1);
        const int64_t step = std::uniform_int_distribution<int64_t>(-half, half - 1)(gen);
        x = (x + step > (int64_t{1} << 30) || x + step < -(int64_t{1} << 30)) ? x - step : x + step;
        s = static_cast<int32_t>(x);
    }
    return v;
}

inline std::vector<int32_t> constantSignal(size_t n, int32_t value) { return std::vector<int32_t>(n, value); }

inline std::vector<int32_t> stepSignal(size_t n, int32_t low, int32_t high, size_t period) {
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i / period) % 2 ? high : low;
    return v;
}

// Samples that jump between the ends of the 30-bit difference range: +(2^29 - 1) and -2^29.
inline std::vector<int32_t> fullRangeSignal(size_t n) {
    std::vector<int32_t> v(n);
    constexpr int32_t top = (1 << 29) - 1;
    for (size_t i = 0; i < n; ++i)
        v[i] = i % 2 ? top - static_cast<int32_t>(i / 2) : -static_cast<int32_t>(i / 2);
    return v;
}

} // namespace libmseedpeer
