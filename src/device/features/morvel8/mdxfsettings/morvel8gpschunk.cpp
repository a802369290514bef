/*
 * Converts the GPS settings to and from four 32-bit words: time source, sync offset, off period
 * and flags. The two static functions hold the layout for both chunk versions. This class calls
 * them without the leap second flag; Morvel8GpsChunkV3 calls them with it and then adds its own
 * words.
 */
#include "device/features/morvel8/mdxfsettings/morvel8gpschunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {

// The numbers are bit positions in the flag word: powersave and the 3-phase method together give
// 5, and ignoring leap seconds adds 8.
constexpr MdxfFlagBit kPowersave{2, "gps/powersave"};
constexpr MdxfFlagBit kThreePhase{0, "gps/3_phase_method"};
constexpr MdxfFlagBit kIgnoreLeapSeconds{3, "gps/ignore_leap_seconds"};

}  // namespace

void Morvel8GpsChunk::writeBaseFields(ByteWriter& writer, const QMap<QString, QVariant>& values, bool withLeapSeconds) {
    writer.writeU32(values.value("gps/time_source").toUInt());
    writer.writeU32(static_cast<uint32_t>(values.value("gps/sync_offset").toInt()));
    writer.writeU32(values.value("gps/off_period").toUInt());
    // Without leap seconds bit 3 stays clear even when the key is true in the map.
    writer.writeU32(withLeapSeconds ? packMdxfFlags(values, {kPowersave, kThreePhase, kIgnoreLeapSeconds})
                                    : packMdxfFlags(values, {kPowersave, kThreePhase}));
}

void Morvel8GpsChunk::readBaseFields(ByteReader& reader, QMap<QString, QVariant>& values, bool withLeapSeconds) {
    values.insert("gps/time_source", static_cast<uint>(reader.readU32()));
    // Written signed, read back as the same 32 bits unsigned; the setup editor converts.
    values.insert("gps/sync_offset", static_cast<uint>(reader.readU32()));
    values.insert("gps/off_period", static_cast<uint>(reader.readU32()));
    const uint32_t flags = reader.readU32();
    // A version 2 chunk leaves gps/ignore_leap_seconds out, so a value set earlier by a version 3
    // chunk is not replaced.
    if (withLeapSeconds)
        unpackMdxfFlags(flags, {kPowersave, kThreePhase, kIgnoreLeapSeconds}, values);
    else
        unpackMdxfFlags(flags, {kPowersave, kThreePhase}, values);
}

byte_array Morvel8GpsChunk::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8GpsChunk");
    ByteWriter writer;
    writeBaseFields(writer, values, false);
    return writer.take();
}

void Morvel8GpsChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    readBaseFields(reader, values, false);
}
