/*
 * Converts the SeedLink access settings to and from a flag word followed by two text fields, login
 * before password. make and parse must keep this order.
 */
#include "device/features/morvel8/mdxfsettings/morvel8seedlinkchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {

constexpr size_t kTextWidth = 16;
// A list of one entry, so the helpers used for longer flag lists serve here too; with
// authentication on the word is 1.
constexpr std::initializer_list<MdxfFlagBit> kFlags = {{0, "seedlink/auth_enable"}};

}  // namespace

byte_array Morvel8SeedlinkChunk::make(int, const QMap<QString, QVariant>& values) const {
    ByteWriter writer;
    writer.writeU32(packMdxfFlags(values, kFlags));
    writeMdxfText(writer, values.value("seedlink/login"), kTextWidth);
    writeMdxfText(writer, values.value("seedlink/password"), kTextWidth);
    return writer.take();
}

void Morvel8SeedlinkChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    unpackMdxfFlags(reader.readU32(), kFlags, values);
    values.insert("seedlink/login", readMdxfText(reader, kTextWidth));
    values.insert("seedlink/password", readMdxfText(reader, kTextWidth));
}
