/*
 * Produces synthetic recorder data as 512-byte miniSEED records. The constructor opens one Steim-2
 * record per channel, advanceTo() feeds the coders whole seconds of computed samples and collects
 * the records that fill up, and finish() closes the partly filled ones. encodedSeconds_ carries
 * the position from one advanceTo() call to the next, so the sample index runs on without a gap,
 * also across finish(). metadataRecord() works on a coder of its own and leaves the open records
 * untouched.
 */
#include "simrecordgenerator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

namespace {

// The chunk header of recorder metadata: id, data length, checksum, version, two reserved bytes.
void writeChunk(ByteWriter& out, std::string_view id, const byte_array& data) {
    out.writeFixedString(id, 4);
    out.writeU32(static_cast<uint32_t>(data.size()));
    uint32_t sum = 0;
    for (std::byte b : data)
        sum += std::to_integer<uint32_t>(b);
    // Only the low byte of the sum over the data is kept, without the header: data bytes 200 and
    // 100 add up to 300 and give 44.
    out.writeU8(static_cast<uint8_t>(sum & 0xFF));
    out.writeU8(0);
    out.writeU16(0);
    out.writeBytes(data);
}

template <typename T>
void writeLittleEndian(ByteWriter& out, T value) {
    // Takes the bit pattern unchanged, so a float gives 4 bytes and a double 8; the order written
    // does not depend on the host or on the writer's own byte order.
    const auto bits = std::bit_cast<std::array<std::byte, sizeof(T)>>(value);
    if constexpr (std::endian::native == std::endian::little)
        out.writeBytes(bits);
    else
        out.writeBytes(std::array<std::byte, sizeof(T)>{bits.rbegin(), bits.rend()});
}

// The record's header fields are big-endian, unlike the chunks: 2000 is stored as 07 D0. The
// record must reach at least to offset + 1.
void put16BigEndian(byte_array& record, size_t offset, uint16_t value) {
    record[offset] = static_cast<std::byte>(value >> 8);
    record[offset + 1] = static_cast<std::byte>(value & 0xFF);
}

// The blockette follows the 48-byte fixed header directly and has the 16 bytes up to the opaque
// data.
constexpr size_t kBlocketteOffset = 48;
constexpr size_t kOpaqueDataOffset = 64;

} // namespace

// coders_ is sized from config_, not from the moved-from parameter, which works because config_ is
// declared before it.
SimRecordGenerator::SimRecordGenerator(SimRecordingConfig config, int64_t startGpsSeconds)
    : config_(std::move(config)), startGpsSeconds_(startGpsSeconds), coders_(config_.channels.size()) {
    for (size_t c = 0; c < coders_.size(); ++c) {
        MiniseedCoder& coder = coders_[c];
        coder.setRecordLength(kRecordLength);
        coder.setRate(config_.rate);
        coder.setIds(config_.station, config_.location, config_.channels[c], config_.network);
        coder.setTimingQuality(config_.gpsSynchronised ? 100 : 0);
        coder.startRecord(MiniseedCoder::kSteim2, startGpsSeconds_, 0);
    }
}

// For channel 0 the slow sine has a period of 400 samples and an amplitude of 2000, the fast one
// 23 samples and 150. With noise of at most 20 either way, its values stay within 2170 of zero.
int32_t SimRecordGenerator::sampleValue(int channel, int64_t sampleIndex) {
    const double n = static_cast<double>(sampleIndex);
    const double slow = (2000.0 + 300.0 * channel) * std::sin(2.0 * std::numbers::pi * n / (400.0 + 37.0 * channel) + channel);
    const double fast = 150.0 * std::sin(2.0 * std::numbers::pi * n / (23.0 + 5.0 * channel));
    // A small integer hash keeps the noise reproducible without any state.
    uint64_t h = static_cast<uint64_t>(sampleIndex) * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(channel) + 1) * 0xC2B2AE3D27D4EB4Full;
    // The arithmetic is unsigned, so products wrap in a defined way and give the same noise on
    // each run. Adding 1 to the channel keeps channel 0 from dropping out of the hash.
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    const int noise = static_cast<int>(h % 41) - 20;
    return static_cast<int32_t>(std::lround(slow + fast)) + noise;
}

// Lets a coder with rate 0 and no samples write the fixed header, then replaces the blockette area
// and the data behind it by hand.
byte_array SimRecordGenerator::metadataRecord(int64_t gpsSeconds) const {
    MiniseedCoder header;
    header.setRecordLength(kRecordLength);
    header.setRate(0);
    header.setIds(config_.station, config_.location, "", config_.network);
    header.startRecord(MiniseedCoder::kSteim2, gpsSeconds, 0);
    header.finish();
    byte_array record = recordBytes(header);

    ByteWriter chunks(ByteOrder::LittleEndian);
    for (size_t c = 0; c < config_.channels.size(); ++c) {
        ByteWriter channel(ByteOrder::LittleEndian);
        // Each channel's data is 24 + 8 + 4 + 4 = 40 bytes, 52 with the chunk header.
        channel.writeFixedString(config_.channels[c], 24);
        writeLittleEndian(channel, kCoefficient);
        channel.writeU32(static_cast<uint32_t>(c)); // gain code position; only logged by clients
        channel.writeU32(0);
        writeChunk(chunks, "CHAN", channel.data());
    }
    ByteWriter gps(ByteOrder::LittleEndian);
    gps.writeU32(config_.gpsSynchronised ? 0 : 3600); // seconds without a valid fix
    gps.writeU16(0);
    gps.writeU8(config_.gpsSynchronised ? 9 : 0);     // satellites
    gps.writeU8(3);   // receiver state: 3D fix
    writeChunk(chunks, "GPSS", gps.data());
    ByteWriter station(ByteOrder::LittleEndian);
    station.writeFixedString(config_.station, 24);
    writeLittleEndian(station, kLatitude);
    writeLittleEndian(station, kLongitude);
    writeLittleEndian(station, kElevation);
    writeChunk(chunks, "STAT", station.data());
    // With three channels the chunks take 3 * 52 + 20 + 48 = 224 bytes. The copy is capped at 512
    // - 64 - 4 = 444, so it stays inside the record and leaves its last four bytes alone.
    const byte_array& opaque = chunks.data(); // the zero bytes after it read as the end marker
    std::copy_n(opaque.begin(), std::min(opaque.size(), record.size() - kOpaqueDataOffset - 4),
                record.begin() + kOpaqueDataOffset);

    // One blockette: 2000, opaque data from byte 64 to the end of the record.
    std::fill(record.begin() + kBlocketteOffset, record.begin() + kOpaqueDataOffset, std::byte{0});
    // The header's count of blockettes has to match the single one written below, now that bytes
    // 48 to 63 have been cleared.
    record[39] = std::byte{1};
    put16BigEndian(record, kBlocketteOffset, 2000);
    put16BigEndian(record, kBlocketteOffset + 2, 0);
    // 512 - 48 = 464: the length counts the opaque data as part of the blockette.
    put16BigEndian(record, kBlocketteOffset + 4, static_cast<uint16_t>(kRecordLength - kBlocketteOffset));
    put16BigEndian(record, kBlocketteOffset + 6, static_cast<uint16_t>(kOpaqueDataOffset));
    record[kBlocketteOffset + 12] = std::byte{0}; // little-endian opaque data
    record[kBlocketteOffset + 13] = std::byte{0x03}; // one record holds the whole of it
    return record;
}

// The end is exclusive: starting at 1000 with nothing encoded, a call with 1003 encodes seconds
// 1000, 1001 and 1002. A time not after encodedUntil() gives no records.
std::vector<byte_array> SimRecordGenerator::advanceTo(int64_t untilGpsSeconds) {
    std::vector<byte_array> records;
    std::vector<int32_t> second(static_cast<size_t>(config_.rate));
    for (; startGpsSeconds_ + encodedSeconds_ < untilGpsSeconds; ++encodedSeconds_) {
        for (size_t c = 0; c < coders_.size(); ++c) {
            // Counted from the start of the recording, as sampleValue() expects: at 100 samples
            // per second, second 3 covers samples 300 to 399.
            const int64_t first = encodedSeconds_ * config_.rate;
            for (int i = 0; i < config_.rate; ++i)
                second[i] = sampleValue(static_cast<int>(c), first + i);
            std::span<const int32_t> rest(second);
            // A second may span several records, so what one record does not take goes on into the
            // next.
            while (!rest.empty()) {
                const int taken = coders_[c].pack(rest);
                rest = rest.subspan(static_cast<size_t>(taken));
                // A record can refuse the next sample without reporting itself full; without the
                // test for 0 the loop would then never end. When the second is used up and the
                // record has room, it stays open for the next second.
                if (taken == 0 || coders_[c].isFull()) {
                    coders_[c].finish();
                    records.push_back(recordBytes(coders_[c]));
                    startRecord(coders_[c]);
                }
            }
        }
    }
    return records;
}

std::vector<byte_array> SimRecordGenerator::finish() {
    std::vector<byte_array> records;
    for (auto& coder : coders_) {
        // A channel with nothing in its open record is skipped, so no record without samples is
        // returned.
        if (coder.sampleCount() == 0)
            continue;
        coder.finish();
        records.push_back(recordBytes(coder));
        // Reopened at once, because advanceTo() packs into the coder without starting a record
        // first.
        startRecord(coder);
    }
    return records;
}

// The next record begins with the coder's next sample.
void SimRecordGenerator::startRecord(MiniseedCoder& coder) {
    // The position comes from the coder and not from encodedSeconds_, since a record can end in
    // the middle of a second.
    coder.startRecord(MiniseedCoder::kSteim2, coder.seconds(), coder.sampleIndex());
}

// Returns a copy that owns its bytes. It is taken after finish() and before startRecord() puts the
// coder to work on the next record.
byte_array SimRecordGenerator::recordBytes(const MiniseedCoder& coder) {
    const auto record = coder.record();
    return byte_array(record.begin(), record.end());
}
