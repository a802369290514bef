/*
 * Builds input bytes for the stream tests along two paths. dataRecord() calls dataRecords(), where
 * msr_pack() hands each finished record to collect(). For metadata, channelChunk() and
 * stationChunk() wrap their fields with chunk(), concat() joins the chunks, and metadataRecord()
 * places them behind a record header. Header fields are big-endian, while chunk ids and lengths
 * are little-endian.
 */
#pragma once

// Morvel-8 stream records for handler and sink tests: data records packed by the reference
// miniSEED library, metadata records built by hand.

#include "common/bytes.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <libmseed.h>

#include <cstring>
#include <string>
#include <vector>

namespace streamrecords {

// Callback for msr_pack(). The bytes are copied because the record buffer belongs to the library
// and does not outlive the packing.
inline void collect(char* record, int length, void* target) {
    auto* records = static_cast<std::vector<byte_array>*>(target);
    const auto* first = reinterpret_cast<const std::byte*>(record);
    records->emplace_back(first, first + length);
}

// 512-byte Steim-2 records of one channel, starting at `start`.
inline std::vector<byte_array> dataRecords(const std::string& station, const std::string& channel, int rate,
                                           const boost::posix_time::ptime& start, std::vector<int32_t> samples,
                                           const std::string& location = "") {
    MSRecord* msr = msr_init(nullptr);
    std::strcpy(msr->network, "XX");
    std::strncpy(msr->station, station.c_str(), 10);
    std::strncpy(msr->location, location.c_str(), 10);
    std::strncpy(msr->channel, channel.c_str(), 10);
    msr->dataquality = 'D';
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    // libmseed counts time in microseconds since 1970.
    msr->starttime = (start - epoch).total_microseconds();
    msr->samprate = rate;
    msr->reclen = 512;
    msr->encoding = DE_STEIM2;
    msr->byteorder = 1;
    msr->datasamples = samples.data();
    msr->numsamples = static_cast<int64_t>(samples.size());
    msr->sampletype = 'i';
    std::vector<byte_array> records;
    int64_t packed = 0;
    // The 1 asks for a flush: without it a last record that is not full, such as one of 100 ramp
    // samples, would not be emitted.
    msr_pack(msr, collect, &records, &packed, 1, 0);
    // The samples belong to the vector; msr_free() would otherwise free them as its own.
    msr->datasamples = nullptr;
    msr_free(&msr);
    return records;
}

// One record of `count` samples (ramp from `first`).
inline byte_array dataRecord(const std::string& station, const std::string& channel, int rate, const boost::posix_time::ptime& start,
                             int count = 100, int first = 0) {
    std::vector<int32_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[static_cast<size_t>(i)] = first + i;
    auto records = dataRecords(station, channel, rate, start, samples);
    // Only the first record is returned, so count must be small enough for one 512-byte record;
    // samples that spill into a second one are lost.
    return records.at(0);
}

// Lowest byte first: 36 becomes 24 00 00 00 in hex.
inline void putLe32(byte_array& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(std::byte((v >> (8 * i)) & 0xff));
}

// A metadata chunk: 4-character id, length, four unexamined bytes, data.
inline byte_array chunk(const char* id, const byte_array& data) {
    byte_array b(reinterpret_cast<const std::byte*>(id), reinterpret_cast<const std::byte*>(id) + 4);
    putLe32(b, static_cast<uint32_t>(data.size()));
    putLe32(b, 0xA5A5A5A5);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline byte_array channelChunk(const std::string& name, double coefficient, int32_t second) {
    // 24 bytes of zero-padded name, an 8-byte double and a 4-byte integer. Numbers are copied in
    // the host's byte order.
    byte_array data(36);
    std::memcpy(data.data(), name.data(), std::min<size_t>(name.size(), 24));
    std::memcpy(data.data() + 24, &coefficient, 8);
    std::memcpy(data.data() + 32, &second, 4);
    return chunk("CHAN", data);
}

inline byte_array stationChunk(float latitude, float longitude, float elevation) {
    byte_array data(36);
    std::memcpy(data.data() + 24, &latitude, 4);
    std::memcpy(data.data() + 28, &longitude, 4);
    std::memcpy(data.data() + 32, &elevation, 4);
    return chunk("STAT", data);
}

// A 512-byte metadata record: no samples, blockette 2000 whose opaque data starts at byte 64.
inline byte_array metadataRecord(const std::string& station, const byte_array& payload) {
    byte_array r(512);
    // Exactly the 20 bytes copied below: 8 of sequence and quality, 5 of station padded with
    // spaces, 2 of blank location, 3 of channel and 2 of network.
    const std::string fixed = "000001D " + (station + "     ").substr(0, 5) + "  LOGXX";
    std::memcpy(r.data(), fixed.data(), 20);
    const auto put16 = [&](size_t at, uint16_t v) {
        r[at] = std::byte(v >> 8);
        r[at + 1] = std::byte(v & 0xff);
    };
    put16(20, 2026);
    // Day 347 of 2026 is 13 December, the day the tests use; the time of day stays zero.
    put16(22, 347);
    put16(32, 1);
    put16(34, 1);
    put16(46, 48);
    put16(48, 2000);
    // Counted from the start of the record, not of the blockette, and must match where the payload
    // is copied. That leaves room for 448 bytes; a longer payload is cut.
    put16(48 + 6, 64);
    std::memcpy(r.data() + 64, payload.data(), std::min<size_t>(payload.size(), 512 - 64));
    return r;
}

inline byte_array concat(const std::vector<byte_array>& parts) {
    byte_array all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

} // namespace streamrecords
