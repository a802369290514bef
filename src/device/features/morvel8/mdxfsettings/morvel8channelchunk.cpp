/*
 * Converts the settings of one channel between "channel[i]/..." keys and a chunk of fixed field
 * order. make takes the channel from the instance index, while parse takes it from the first word
 * of the data. The word after the criterium has two meanings, chosen by whether the channel is
 * physical or virtual, so both methods must make that choice alike.
 */
#include "device/features/morvel8/mdxfsettings/morvel8channelchunk.h"

#include "common/errors.h"
#include "device/features/morvel8/mdxfsettings/mdxffields.h"

#include <bit>

namespace {

constexpr size_t kTextWidth = 16;
// Kept out of kFlags because make sets this bit from the channel index, not from a key.
constexpr int kVirtualBit = 3;

constexpr std::initializer_list<MdxfFlagBit> kFlags = {
    {0, "/disabled"},
    {1, "/inverted"},
    {2, "/detect_events"},
};

// One unit of the stored word is 1/16, so a criterium of 2.5 is held as 40.
constexpr double kCriteriumFactor = 16.0;

}  // namespace

QString Morvel8ChannelChunk::keyPrefix(int channel) { return QStringLiteral("channel[%1]").arg(channel); }

byte_array Morvel8ChannelChunk::make(int index, const QMap<QString, QVariant>& values) const {
    if (index < 0 || index >= kChannelCount)
        throwError<logic_error>(std::string("M8ChannelChunk: invalid index requested"));
    const QString prefix = keyPrefix(index);
    auto value = [&](const char* suffix) { return values.value(prefix + QLatin1String(suffix)); };
    const bool isVirtual = index >= kPhysicalChannelCount;

    ByteWriter writer;
    writer.writeU32(static_cast<uint32_t>(index));
    writer.writeU32(static_cast<uint32_t>(index));
    // The bits of the double travel unchanged as two words, low half first: 1.0 is
    // 0x3FF0000000000000 and goes out as 0, then 0x3FF00000.
    const auto k = std::bit_cast<uint64_t>(value("/k").toDouble());
    writer.writeU32(static_cast<uint32_t>(k & 0xFFFFFFFFu)).writeU32(static_cast<uint32_t>(k >> 32));
    writeMdxfText(writer, value("/name"), kTextWidth);
    writeMdxfText(writer, value("/type"), kTextWidth);

    uint32_t flags = 0;
    for (const MdxfFlagBit& flag : kFlags) {
        if (value(flag.key).toBool())
            flags |= uint32_t{1} << flag.bit;
    }
    if (isVirtual)
        flags |= uint32_t{1} << kVirtualBit;
    writer.writeU32(flags);
    writer.writeU32(toMdxfFixedPoint(value("/criterium"), kCriteriumFactor));
    if (isVirtual) {
        // Two 16-bit halves take the place of the gain index, so the fields after them stay at the
        // same offset. Higher bits are cut off: 65537 is sent as 1.
        writer.writeU16(static_cast<uint16_t>(value("/frequency_divisor").toUInt() & 0xFFFF));
        writer.writeU16(static_cast<uint16_t>(value("/base_channel").toUInt() & 0xFFFF));
    } else {
        writer.writeU32(value("/gain_index").toUInt());
    }
    writer.writeU32(static_cast<uint32_t>(value("/offset").toInt()));
    return writer.take();
}

void Morvel8ChannelChunk::parse(const byte_array& data, QMap<QString, QVariant>& values) const {
    ByteReader reader(data);
    // The data names its own channel; the chunk's position in the container does not matter.
    const uint32_t index = reader.readU32();
    const QString prefix = QStringLiteral("channel[%1]").arg(index);
    auto insert = [&](const char* suffix, const QVariant& v) { values.insert(prefix + QLatin1String(suffix), v); };
    const bool isVirtual = index >= static_cast<uint32_t>(kPhysicalChannelCount);

    // The second copy of the channel index, which make writes right after the first.
    reader.skip(4);
    // Held in 64 bits because the high half is shifted by 32, which is undefined for a 32-bit
    // type.
    const uint64_t kLow = reader.readU32();
    const uint64_t kHigh = reader.readU32();
    insert("/k", std::bit_cast<double>(kLow | kHigh << 32));
    insert("/name", readMdxfText(reader, kTextWidth));
    insert("/type", readMdxfText(reader, kTextWidth));

    const uint32_t flags = reader.readU32();
    for (const MdxfFlagBit& flag : kFlags)
        insert(flag.key, ((flags >> flag.bit) & 1u) != 0);
    // Set on reading only; make ignores this key and goes by the index.
    insert("/virtual", isVirtual || ((flags >> kVirtualBit) & 1u) != 0);
    insert("/criterium", fromMdxfFixedPoint(reader.readU32(), kCriteriumFactor));

    const uint32_t word = reader.readU32();
    // The low half is the divisor and the high half the base channel: 0x00020004 gives divisor 4
    // and base channel 2.
    if (isVirtual) {
        insert("/frequency_divisor", static_cast<uint>(word & 0xFFFF));
        insert("/base_channel", static_cast<uint>(word >> 16));
    } else {
        insert("/gain_index", static_cast<uint>(word));
    }
    // The cast to int32_t brings the sign back: 0xFFFFFFFF becomes -1.
    insert("/offset", static_cast<int>(static_cast<int32_t>(reader.readU32())));
}
