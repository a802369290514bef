/*
 * Adds a coordination time and a delta to the GPS layout of version 2. The shared words go through
 * Morvel8GpsChunk and must be handled first, since they open the chunk.
 */
#include "device/features/morvel8/mdxfsettings/morvel8gpschunkv3.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"
#include "device/features/morvel8/mdxfsettings/morvel8gpschunk.h"

#include <QDateTime>

namespace {

// Seconds since 1970-01-01 UTC in 32 bits; an invalid date and time is 0.
uint32_t toEpochSeconds(const QVariant& value) {
    const QDateTime time = value.toDateTime();
    return time.isValid() ? static_cast<uint32_t>(time.toSecsSinceEpoch()) : 0;
}

// The seconds are widened to 64 bits before multiplying, as 5000000 * 1000 already exceeds 32
// bits. A stored 0 comes back as the valid time 1970-01-01 00:00 UTC, not as an invalid one.
QDateTime fromEpochSeconds(uint32_t seconds) { return QDateTime::fromMSecsSinceEpoch(qint64{seconds} * 1000, Qt::UTC); }

}  // namespace

byte_array Morvel8GpsChunkV3::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8GpsChunkV3");
    ByteWriter writer;
    Morvel8GpsChunk::writeBaseFields(writer, values, true);
    writer.writeU32(toEpochSeconds(values.value("gps/next_coordination_second")));
    writer.writeU32(static_cast<uint32_t>(values.value("gps/coordination_delta").toInt()));
    return writer.take();
}

void Morvel8GpsChunkV3::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    Morvel8GpsChunk::readBaseFields(reader, values, true);
    values.insert("gps/next_coordination_second", fromEpochSeconds(reader.readU32()));
    // The delta is signed, so the word passes through int32_t: 0xFFFFFFFE becomes -2.
    values.insert("gps/coordination_delta", static_cast<int>(static_cast<int32_t>(reader.readU32())));
}
