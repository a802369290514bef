#pragma once

#include "common/bytes.h"

#include <QString>
#include <cstdint>

// The fixed parts of an XX file, little-endian: a 120-byte file header, then one 72-byte record
// per channel. The samples follow as frames of one signed 32-bit value per channel.
namespace xx {

constexpr int kHeaderSize = 120;
constexpr int kChannelRecordSize = 72;

struct FileHeader {
    uint16_t channelCount = 0;
    uint16_t day = 0;
    uint16_t month = 0;
    uint16_t year = 0;
    uint16_t satellites = 0;
    uint16_t minutesWithoutFix = 0;
    QString station;
    double samplePeriod = 0;
    // Seconds since 00:00 of the first sample's day, fraction included.
    double timeOfDay = 0;
    double latitude = 0;
    double longitude = 0;
};

struct ChannelRecord {
    uint16_t index = 0;
    QString name;
    QString location;
    double coefficient = 1.0;
};

byte_array headerBytes(const FileHeader& header);
byte_array channelRecordBytes(const ChannelRecord& record);

} // namespace xx
