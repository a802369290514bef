/*
 * Converts the log settings to and from three 32-bit words: level, flags and coord_write_period.
 */
#include "device/features/morvel8/mdxfsettings/morvel8logchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {

constexpr std::initializer_list<MdxfFlagBit> kFlags = {
    {0, "log/write_coord"},
    {1, "log/write_time_corr"},
};

}  // namespace

byte_array Morvel8LogChunk::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    // A negative level keeps its bit pattern: -1 is sent as 0xFFFFFFFF, and parse puts it back as
    // the unsigned 4294967295. The period below behaves alike.
    writer.writeU32(static_cast<uint32_t>(values.value("log/level").toInt()));
    writer.writeU32(packMdxfFlags(values, kFlags));
    writer.writeU32(static_cast<uint32_t>(values.value("log/coord_write_period").toInt()));
    return writer.take();
}

void Morvel8LogChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("log/level", static_cast<uint>(reader.readU32()));
    unpackMdxfFlags(reader.readU32(), kFlags, values);
    values.insert("log/coord_write_period", static_cast<uint>(reader.readU32()));
}
