#pragma once

#include "common/bytes.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVector>
#include <array>
#include <cstdint>

// One action of a recorder's timetable.
struct TimetableEntry {
    enum Type { Start = 1, Stop = 2, DailyStart = 3, DailyStop = 4 };

    QDateTime time; // UTC
    int type = 0;
    // Sampling frequency of the recording a start begins; 0 for stops.
    uint16_t frequency = 0;
    // Gain codes (0 to 7) per channel, channel 0 first; empty for stops.
    QVector<int> gains;

    bool operator==(const TimetableEntry& other) const = default;
};

// The actions in the order the editor or the recorder gave them.
using Timetable = QList<TimetableEntry>;

Q_DECLARE_METATYPE(TimetableEntry)

// Registers TimetableEntry and Timetable for queued signals and QVariant.
void registerTimetableMetaTypes();

// What an action can ask of a Morvel-8 and reach it as written: a time its clock can hold, one of
// its sampling frequencies, and gain codes 0 to 6 (a gain of 2 to the code). The one rule of the
// new-action dialog, the list check, the text file writer and loader, and morvelctl.
namespace TimetableLimits {
inline constexpr std::array<int, 12> kFrequencies{10, 50, 100, 125, 200, 250, 400, 500, 800, 1000, 2000, 4000};
inline constexpr int kLargestGainCode = 6;
// The binary form keeps only the lowest bit of channel 5's code.
inline constexpr int kLargestChannel5GainCode = 1;
bool isFrequency(int frequency);
int largestGainCode(int channel);
// The first and the last second of the recorder's clock (GPS seconds 0 and 2^32 - 1): a time
// outside them wraps round in the binary form.
QDateTime earliestTime();
QDateTime latestTime();
// What in the entry would not reach the recorder as written, one text each; empty when it can go.
QStringList problems(const TimetableEntry& entry);
} // namespace TimetableLimits

// The recorder's binary form (memory area 1): 16-byte little-endian records, times in GPS seconds.
namespace TimetableCodec {
// Action codes of the binary records; 0 ends the timetable.
constexpr uint32_t kEndCode = 0;
constexpr uint32_t kStartCode = 1;
constexpr uint32_t kStopCode = 2;
constexpr uint32_t kDailyStartCode = 17;
constexpr uint32_t kDailyStopCode = 18;
constexpr int kRecordLength = 16;
// Three bits per channel in a 16-bit field: channels 0 to 4 whole, of channel 5 only its lowest bit.
constexpr int kGainChannels = 6;
// Seconds from 1970-01-01 to 1980-01-06, both UTC.
constexpr uint32_t kGpsEpochOffset = 315964800;

uint32_t toGpsSeconds(const QDateTime& time);
QDateTime fromGpsSeconds(uint32_t gpsSeconds);
uint16_t gainBits(const QVector<int>& gains);
QVector<int> gainsFromBits(uint16_t bits);
} // namespace TimetableCodec

// Entries of unknown types are left out; no end record follows the last entry.
byte_array serializeTimetable(const Timetable& timetable);
// Stops at the end code or where the data runs out (a cut record is dropped); unknown codes are
// skipped one word at a time.
Timetable deserializeTimetable(const byte_array& data);
