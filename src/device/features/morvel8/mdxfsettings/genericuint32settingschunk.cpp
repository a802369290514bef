/*
 * Converts one settings value between the map and a four-byte chunk; make() writes 0 when the key
 * is absent or its value is not a number.
 */
#include "device/features/morvel8/mdxfsettings/genericuint32settingschunk.h"

GenericUint32SettingsChunk::GenericUint32SettingsChunk(uint32_t id, int version, QString key)
    : id_(id), version_(version), key_(std::move(key)) {}

byte_array GenericUint32SettingsChunk::make(int, const QMap<QString, QVariant>& values) const {
    return ByteWriter().writeU32(values.value(key_).toUInt()).take();
}

void GenericUint32SettingsChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    values.insert(key_, static_cast<uint>(reader.readU32()));
}
