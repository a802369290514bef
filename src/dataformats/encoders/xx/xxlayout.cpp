/*
 * Serializes the XX file header and channel records field by field, so the bytes follow the write
 * calls and not the structs' layout in memory. The order and width of the calls are the format: a
 * changed width moves every field after it.
 */
#include "dataformats/encoders/xx/xxlayout.h"

#include <bit>

namespace xx {

namespace {

// The low word goes first to match the little-endian writer: 1.0 is written as the words 0 and
// 0x3FF00000.
void writeDouble(ByteWriter& w, double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    w.writeU32(static_cast<uint32_t>(bits));
    w.writeU32(static_cast<uint32_t>(bits >> 32));
}

void writeZeros(ByteWriter& w, size_t count) {
    for (size_t i = 0; i < count; ++i)
        w.writeU8(0);
}

// The width counts UTF-8 bytes, not characters.
void writeText(ByteWriter& w, const QString& text, size_t width) {
    const QByteArray utf8 = text.toUtf8();
    w.writeFixedString(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), width);
}

} // namespace

// The station starts at byte 32, the doubles at 48, and the closing zeros fill 88 to 119.
byte_array headerBytes(const FileHeader& header) {
    ByteWriter w(ByteOrder::LittleEndian);
    w.writeU16(header.channelCount).writeU16(0).writeU16(53);
    w.writeU16(header.day).writeU16(header.month).writeU16(header.year);
    w.writeU16(header.satellites).writeU16(header.minutesWithoutFix);
    // Constant fields every reader of the format expects.
    w.writeU16(0).writeU16(24).writeU16(0).writeU16(13123).writeU16(39753).writeU16(800).writeU32(0);
    writeText(w, header.station, 16);
    writeDouble(w, header.samplePeriod);
    writeDouble(w, header.timeOfDay);
    writeDouble(w, 0.0);
    writeDouble(w, header.latitude);
    writeDouble(w, header.longitude);
    writeZeros(w, 32);
    return w.take();
}

// The name starts at byte 8, the location at 32 and the coefficient at 56.
byte_array channelRecordBytes(const ChannelRecord& record) {
    ByteWriter w(ByteOrder::LittleEndian);
    w.writeU16(record.index);
    writeZeros(w, 6);
    writeText(w, record.name, 24);
    writeText(w, record.location, 24);
    writeDouble(w, record.coefficient);
    writeZeros(w, 8);
    return w.take();
}

} // namespace xx
