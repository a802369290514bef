/*
 * Converts the Wi-Fi settings between the settings map and one chunk: three address words, a flag
 * word, then two text fields of width 32. No field carries a tag, so make and parse must keep the
 * same order.
 */
#include "device/features/morvel8/mdxfsettings/morvel8wifichunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

namespace {

constexpr size_t kTextWidth = 32;

// Both packing and unpacking use this table, so an entry added here is written and read alike.
constexpr std::initializer_list<MdxfFlagBit> kFlags = {
    {31, "wifi/dhcp_on"},
    {8, "wifi/disable"},
};

}  // namespace

byte_array Morvel8WifiChunk::make(int index, const QMap<QString, QVariant>& values) const {
    // The keys hold no index, so a second chunk could only repeat the same values.
    requireFirstMdxfInstance(index, "M8WifiChunk");
    ByteWriter writer;
    // A missing key is written as 0.
    writer.writeU32(values.value("wifi/ip").toUInt());
    writer.writeU32(values.value("wifi/gateway").toUInt());
    writer.writeU32(values.value("wifi/netmask").toUInt());
    writer.writeU32(packMdxfFlags(values, kFlags));
    writeMdxfText(writer, values.value("wifi/ssid"), kTextWidth);
    writeMdxfText(writer, values.value("wifi/password"), kTextWidth);
    return writer.take();
}

void Morvel8WifiChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("wifi/ip", static_cast<uint>(reader.readU32()));
    values.insert("wifi/gateway", static_cast<uint>(reader.readU32()));
    values.insert("wifi/netmask", static_cast<uint>(reader.readU32()));
    unpackMdxfFlags(reader.readU32(), kFlags, values);
    values.insert("wifi/ssid", readMdxfText(reader, kTextWidth));
    values.insert("wifi/password", readMdxfText(reader, kTextWidth));
}
