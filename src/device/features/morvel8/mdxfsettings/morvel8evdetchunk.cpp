/*
 * Converts the event detector settings to and from six 32-bit words: a zero word, two fixed-point
 * lengths and three whole numbers. parse must read them in the order make writes them.
 */
#include "device/features/morvel8/mdxfsettings/morvel8evdetchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {
// Leaves 16 bits for the fraction: a length of 0.5 is held as 32768.
constexpr double kLengthFactor = 65536.0;
}  // namespace

byte_array Morvel8EvdetChunk::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    writer.writeU32(0);
    writer.writeU32(toMdxfFixedPoint(values.value("evdet/sta_length"), kLengthFactor));
    writer.writeU32(toMdxfFixedPoint(values.value("evdet/lta_length"), kLengthFactor));
    writer.writeU32(values.value("evdet/pre_event").toUInt());
    writer.writeU32(values.value("evdet/post_event").toUInt());
    writer.writeU32(values.value("evdet/min_event").toUInt());
    return writer.take();
}

void Morvel8EvdetChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    // This word is not kept in the map, so whatever it held, the next build sends 0 in its place.
    reader.skip(4);
    values.insert("evdet/sta_length", fromMdxfFixedPoint(reader.readU32(), kLengthFactor));
    values.insert("evdet/lta_length", fromMdxfFixedPoint(reader.readU32(), kLengthFactor));
    values.insert("evdet/pre_event", static_cast<uint>(reader.readU32()));
    values.insert("evdet/post_event", static_cast<uint>(reader.readU32()));
    values.insert("evdet/min_event", static_cast<uint>(reader.readU32()));
}
