#pragma once

#include "common/bytes.h"
#include "device/features/common/settingsfield.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// The Morvel-18 settings block: one fixed 91-byte little-endian record, its last byte a checksum
// that makes all bytes sum to 0 modulo 256. Converts between the record and the settings keys.
class Morvel18SettingsRecord {
public:
    static constexpr size_t kSize = 91;
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kDefaultSamplingRate = 512000;
    static constexpr size_t kStationNameWidth = 16;
    static constexpr size_t kChannelNameWidth = 16;
    // The recorder shows only this many bytes of the channel name.
    static constexpr size_t kChannelNameLength = 8;
    static constexpr uint32_t kFrameModeBit = 1u << 4;

    // Every key of the record. Throws format_error for a block of 90 bytes or fewer ("Invalid
    // settings structure") or another record version ("Unknown setup version: %1"); the checksum
    // is not checked.
    static QMap<QString, QVariant> decode(const byte_array& data);
    // A record from the keys; missing or unreadable keys count as 0, false or empty text, except
    // the sampling rate, which falls back to 512000 Hz.
    static byte_array encode(const QMap<QString, QVariant>& values);

    // The field of a key of the record; none for keys it does not carry.
    static std::optional<SettingsField> field(const QString& key);

    // The byte that makes `bytes` plus itself sum to 0 modulo 256.
    static uint8_t checksum(const byte_array& bytes);
};
