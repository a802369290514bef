/*
 * Translates between a fixed-layout binary record and a map of settings keys. decode() and
 * encode() walk the same fields in the same order, so a change of layout has to be made in both,
 * and in field() when a key is added. encode() finishes by appending the checksum over all the
 * bytes before it.
 */
#include "device/features/morvel18/morvel18settingsrecord.h"

#include "common/errors.h"
#include "log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("Morvel18SettingsFeature", text); }

// Text up to the first zero byte of a fixed field.
QString readText(ByteReader& reader, size_t width) {
    // A text that fills the whole field has no zero byte; find() then returns the end and nothing
    // is erased.
    std::string bytes = reader.readString(width);
    bytes.erase(std::find(bytes.begin(), bytes.end(), '\0'), bytes.end());
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

// At most `limit` bytes of the text's UTF-8, cut before a character that would not fit whole.
std::string utf8Prefix(const QString& text, size_t limit) {
    const QByteArray utf8 = text.toUtf8();
    // The byte just after the cut decides: if it continues a character, the cut moves back to that
    // character's start. With a limit of 8, "1234567é" is 9 bytes and byte 8 is the second half of
    // "é", so 7 bytes are kept.
    size_t length = std::min(limit, static_cast<size_t>(utf8.size()));
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    if (length < static_cast<size_t>(utf8.size()))
        while (length > 0 && continuation(utf8[static_cast<int>(length)]))
            --length;
    return std::string(utf8.constData(), length);
}

// A missing or unreadable time becomes 0, which decode() reads back as 1970-01-01 00:00 UTC.
uint32_t unixSeconds(const QVariant& value) {
    const QDateTime time = value.toDateTime();
    return time.isValid() ? static_cast<uint32_t>(time.toSecsSinceEpoch()) : 0;
}

} // namespace

QMap<QString, QVariant> Morvel18SettingsRecord::decode(const byte_array& data) {
    // Checked before any field is read. Longer input is accepted and its extra bytes are ignored.
    if (data.size() < kSize)
        throwError<format_error>(translated("Invalid settings structure"));
    ByteReader reader(data);
    const uint32_t version = reader.readU32();
    if (version != kVersion)
        throwError<format_error>(translated("Unknown setup version: %1").arg(version));

    // The reader moves forward with each read, so the order of these lines is the record's layout;
    // swapping two of them would shift values between keys.
    QMap<QString, QVariant> values;
    values["sampling_rate"] = uint{reader.readU32()};
    // Only bit 4 (value 16) is looked at, so a word of 17 still means frame mode, and encode()
    // writes back 16 without the other bits.
    values["frame_mode"] = (reader.readU32() & kFrameModeBit) != 0;
    values["station_name"] = readText(reader, kStationNameWidth);
    values["channel[0]/name"] = readText(reader, kChannelNameWidth);
    values["channel[0]/gain_index"] = uint{reader.readU32()};
    // Steps over the four bytes that encode() writes as 0 between the gain index and the start
    // time.
    reader.skip(4);
    values["start_time"] = QDateTime::fromSecsSinceEpoch(reader.readU32(), Qt::UTC);
    values["n_frames"] = uint{reader.readU32()};
    values["points_before"] = uint{reader.readU32()};
    values["points_on"] = uint{reader.readU32()};
    values["points_off"] = uint{reader.readU32()};
    values["capture_interval"] = int{reader.readU16()};
    values["ethernet/ip"] = uint{reader.readU32()};
    values["ethernet/netmask"] = uint{reader.readU32()};
    values["ethernet/gateway"] = uint{reader.readU32()};
    return values;
}

byte_array Morvel18SettingsRecord::encode(const QMap<QString, QVariant>& values) {
    bool rateOk = false;
    // The flag tells a missing or unreadable rate from a stored 0: a 0 converts successfully and
    // is written as it is.
    uint32_t samplingRate = values.value("sampling_rate").toUInt(&rateOk);
    if (!rateOk) {
        LOG(WARNING) << "No sampling frequency data, using default: 512KHz";
        samplingRate = kDefaultSamplingRate;
    }
    // Besides the flag word, this decides whether the start time and the four frame fields are
    // written. decode() returns those fields in either mode, so a record read with frame mode off
    // and written again loses any values they held.
    const bool frameMode = values.value("frame_mode").toBool();
    // The frame fields mean nothing outside frame mode and stay 0.
    auto frameField = [&](const QVariant& value) { return frameMode ? value.toUInt() : 0u; };

    ByteWriter writer;
    // The fields up to the last zero word take 90 bytes, and the checksum makes 91. The channel
    // name is cut to 8 bytes but still occupies a 16-byte field, which keeps the later offsets in
    // place.
    writer.writeU32(kVersion)
        .writeU32(samplingRate)
        .writeU32(frameMode ? kFrameModeBit : 0u)
        .writeFixedString(utf8Prefix(values.value("station_name").toString(), kStationNameWidth), kStationNameWidth)
        .writeFixedString(utf8Prefix(values.value("channel[0]/name").toString(), kChannelNameLength), kChannelNameWidth)
        .writeU32(values.value("channel[0]/gain_index").toUInt())
        .writeU32(0)
        .writeU32(frameMode ? unixSeconds(values.value("start_time")) : 0u)
        .writeU32(frameField(values.value("n_frames")))
        .writeU32(frameField(values.value("points_before")))
        .writeU32(frameField(values.value("points_on")))
        .writeU32(frameField(values.value("points_off")))
        .writeU16(static_cast<uint16_t>(values.value("capture_interval").toInt()))
        .writeU32(values.value("ethernet/ip").toUInt())
        .writeU32(values.value("ethernet/netmask").toUInt())
        .writeU32(values.value("ethernet/gateway").toUInt())
        .writeU32(0);
    byte_array record = writer.take();
    // The checksum is computed before the byte is appended, so it covers the 90 bytes ahead of it.
    record.push_back(std::byte{checksum(record)});
    return record;
}

// The text limits are the ones encode() cuts to, so a channel name is offered 8 bytes here
// although its field in the record is 16 wide.
std::optional<SettingsField> Morvel18SettingsRecord::field(const QString& key) {
    if (key == "station_name")
        return SettingsField::text(kStationNameWidth);
    if (key == "channel[0]/name")
        return SettingsField::text(kChannelNameLength);
    if (key == "frame_mode")
        return SettingsField::flag();
    if (key == "start_time")
        return SettingsField::dateTime();
    if (key == "capture_interval")
        return SettingsField::unsignedInteger(16);
    if (key == "ethernet/ip" || key == "ethernet/netmask" || key == "ethernet/gateway")
        return SettingsField::ipv4();
    if (key == "sampling_rate" || key == "channel[0]/gain_index" || key == "n_frames" || key == "points_before" ||
        key == "points_on" || key == "points_off")
        return SettingsField::unsignedInteger(32);
    return std::nullopt;
}

// The sum wraps at 256 and is then negated: bytes adding up to 300 leave 44, the result is 212,
// and 44 + 212 = 256, which is 0 modulo 256.
uint8_t Morvel18SettingsRecord::checksum(const byte_array& bytes) {
    uint8_t sum = 0;
    for (std::byte b : bytes)
        sum = static_cast<uint8_t>(sum + std::to_integer<uint8_t>(b));
    return static_cast<uint8_t>(-sum);
}
