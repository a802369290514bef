/*
 * Converts the Ethernet settings to and from one chunk: three address words, a flag word and an
 * eight-byte MAC field. The data holds no field names, so make and parse must keep the same order.
 * Both go through kFlags, so an entry added there takes effect in both directions.
 */
#include "device/features/morvel8/mdxfsettings/morvel8ethernetchunk.h"

#include "device/features/morvel8/mdxfsettings/mdxffields.h"

#include <QByteArray>

namespace {

constexpr int kMacWidth = 8;

constexpr std::initializer_list<MdxfFlagBit> kFlags = {
    {31, "ethernet/dhcp_on"},
    {0, "ethernet/disable_ftp"},
    {1, "ethernet/disable_seedlink"},
    {2, "ethernet/disable_ptp_server"},
    {3, "ethernet/disable_seedlink_selectors"},
    {4, "ethernet/disable_ntp_client"},
    {8, "ethernet/disable"},
};

}  // namespace

byte_array Morvel8EthernetChunk::make(int index, const QMap<QString, QVariant>& values) const {
    requireFirstMdxfInstance(index, "M8EthernetChunk");
    ByteWriter writer;
    writer.writeU32(values.value("ethernet/ip").toUInt());
    writer.writeU32(values.value("ethernet/gateway").toUInt());
    writer.writeU32(values.value("ethernet/netmask").toUInt());
    writer.writeU32(packMdxfFlags(values, kFlags));
    // Cutting to eight bytes first keeps the padding length below from going negative. A six-byte
    // address gets two zero bytes appended.
    QByteArray mac = values.value("ethernet/mac").toByteArray().left(kMacWidth);
    mac.append(QByteArray(kMacWidth - mac.size(), '\0'));
    writer.writeBytes(std::span(reinterpret_cast<const std::byte*>(mac.constData()), kMacWidth));
    return writer.take();
}

void Morvel8EthernetChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert("ethernet/ip", static_cast<uint>(reader.readU32()));
    values.insert("ethernet/gateway", static_cast<uint>(reader.readU32()));
    values.insert("ethernet/netmask", static_cast<uint>(reader.readU32()));
    unpackMdxfFlags(reader.readU32(), kFlags, values);
    const std::string mac = reader.readString(kMacWidth);
    // The explicit length keeps zero bytes within the address and the padding too, so a six-byte
    // address comes back eight bytes long.
    values.insert("ethernet/mac", QByteArray(mac.data(), kMacWidth));
}
