/*
 * Converts timetables to and from the recorder's 16-byte records and tells which entries such a
 * record cannot hold. Writing casts and masks values without checking them, so entries should pass
 * TimetableLimits::problems() before they reach serializeTimetable(). Reading turns records back
 * into entries through the same codec helpers, which keeps times and gain codes symmetrical in
 * both directions.
 */
#include "device/features/morvel8/timetable.h"

#include "log.h"

#include <algorithm>

// Queued signal connections look argument types up by name, so this has to run before either type
// is sent that way.
void registerTimetableMetaTypes() {
    qRegisterMetaType<TimetableEntry>("TimetableEntry");
    qRegisterMetaType<Timetable>("Timetable");
}

namespace TimetableCodec {

// The recorder's field is unsigned 32-bit seconds since 1980-01-06: it holds every time up to
// TimetableLimits::latestTime(). Back to Unix seconds in 64 bits, so that a time after 2106 (past
// 32 bits of Unix seconds) does not wrap to the 1970s.
uint32_t toGpsSeconds(const QDateTime& time) { return static_cast<uint32_t>(time.toSecsSinceEpoch() - kGpsEpochOffset); }

QDateTime fromGpsSeconds(uint32_t gpsSeconds) {
    return QDateTime::fromSecsSinceEpoch(qint64(gpsSeconds) + qint64(kGpsEpochOffset), Qt::UTC);
}

// Packs three bits per channel, channel 0 lowest: codes {1, 2, 0, 0, 0, 1} give 1 + 16 + 32768 =
// 32785. Six channels would need 18 bits, so the cast to 16 leaves the last one only its lowest
// bit. Channels missing from a short list are written as code 0.
uint16_t gainBits(const QVector<int>& gains) {
    uint32_t bits = 0;
    for (int i = 0; i < std::min<int>(kGainChannels, gains.size()); ++i)
        bits |= static_cast<uint32_t>(gains[i] & 7) << (3 * i);
    return static_cast<uint16_t>(bits);
}

// The list has kGainChannels entries whatever was packed; for the last channel only bit 15
// remains, so its code is 0 or 1.
QVector<int> gainsFromBits(uint16_t bits) {
    QVector<int> gains;
    for (int i = 0; i < kGainChannels; ++i)
        gains.append((bits >> (3 * i)) & 7);
    return gains;
}

} // namespace TimetableCodec

using namespace TimetableCodec;

byte_array serializeTimetable(const Timetable& timetable) {
    LOG(TRACE) << "serializeTimetable: " << timetable.size() << " entries";
    ByteWriter writer;
    for (const TimetableEntry& entry : timetable) {
        const uint32_t t = toGpsSeconds(entry.time);
        switch (entry.type) {
        case TimetableEntry::Start:
        case TimetableEntry::DailyStart:
            // The second time is derived, 1005 for a start at 1000, and reading skips it: changing
            // it does not alter the entry read back.
            writer.writeU32(entry.type == TimetableEntry::Start ? kStartCode : kDailyStartCode)
                .writeU32(t)
                .writeU32(t + 5)
                .writeU16(entry.frequency)
                .writeU16(gainBits(entry.gains));
            break;
        case TimetableEntry::Stop:
        case TimetableEntry::DailyStop:
            // The zeros fill the space of a start record's second time, frequency and gains, so
            // that both kinds stay 16 bytes long; the reader's skip(8) relies on it.
            writer.writeU32(entry.type == TimetableEntry::Stop ? kStopCode : kDailyStopCode).writeU32(t).writeU32(0).writeU16(0).writeU16(0);
            break;
        default:
            break;
        }
    }
    return writer.take();
}

Timetable deserializeTimetable(const byte_array& data) {
    LOG(TRACE) << "data.size(): " << data.size();
    Timetable timetable;
    ByteReader reader(data);
    try {
        // Ends at the end code or when a read runs out of data, so a table without an end code is
        // read in full and empty data gives an empty timetable.
        for (;;) {
            const uint32_t code = reader.readU32();
            if (code == kEndCode) {
                LOG(DEBUG) << "Timetable end";
                break;
            }
            if (code == kStartCode || code == kDailyStartCode) {
                if (code == kStartCode)
                    LOG(DEBUG) << "Start reg";
                TimetableEntry entry;
                entry.type = code == kStartCode ? TimetableEntry::Start : TimetableEntry::DailyStart;
                entry.time = fromGpsSeconds(reader.readU32());
                reader.skip(4);
                entry.frequency = reader.readU16();
                entry.gains = gainsFromBits(reader.readU16());
                // Appended after the last field is read, so a record cut short adds no half-filled
                // entry.
                timetable.append(entry);
            } else if (code == kStopCode || code == kDailyStopCode) {
                if (code == kStopCode)
                    LOG(DEBUG) << "Stop reg";
                TimetableEntry entry;
                entry.type = code == kStopCode ? TimetableEntry::Stop : TimetableEntry::DailyStop;
                entry.time = fromGpsSeconds(reader.readU32());
                reader.skip(8);
                timetable.append(entry);
            }
        }
    } catch (const StreamEndException&) {
        // Data that ends inside a record gives the entries before it.
    }
    return timetable;
}

bool TimetableLimits::isFrequency(int frequency) {
    return std::find(kFrequencies.begin(), kFrequencies.end(), frequency) != kFrequencies.end();
}

// The last channel has its own limit because only one bit of its code fits into the packed 16-bit
// field.
int TimetableLimits::largestGainCode(int channel) {
    return channel == TimetableCodec::kGainChannels - 1 ? kLargestChannel5GainCode : kLargestGainCode;
}

QDateTime TimetableLimits::earliestTime() { return QDateTime::fromSecsSinceEpoch(TimetableCodec::kGpsEpochOffset, Qt::UTC); }

// The bounds are the field's values 0 and UINT32_MAX, the latter being 2116-02-12 06:28:15 UTC.
// The sum needs 64 bits, as it exceeds 32.
QDateTime TimetableLimits::latestTime() {
    return QDateTime::fromSecsSinceEpoch(qint64(TimetableCodec::kGpsEpochOffset) + qint64(UINT32_MAX), Qt::UTC);
}

// Gathers all the complaints instead of stopping at the first; an empty list means the entry can
// be written as it stands.
QStringList TimetableLimits::problems(const TimetableEntry& entry) {
    QStringList found;
    const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
    if (!entry.time.isValid())
        found << QStringLiteral("The time is not valid");
    else if (entry.time < earliestTime())
        found << QStringLiteral("%1 is before %2, where the recorder's clock begins")
                     .arg(entry.time.toUTC().toString(format), earliestTime().toString(format));
    else if (entry.time > latestTime())
        found << QStringLiteral("%1 is after %2, where the recorder's clock ends")
                     .arg(entry.time.toUTC().toString(format), latestTime().toString(format));
    // Stop records carry zeros for frequency and gains, so whatever a stop entry holds there is
    // not checked.
    if (entry.type != TimetableEntry::Start && entry.type != TimetableEntry::DailyStart)
        return found;
    if (!isFrequency(entry.frequency))
        found << QStringLiteral("Frequency %1 is not one the recorder records at").arg(entry.frequency);
    // Gains beyond kGainChannels are never written and so not judged; a shorter list is accepted.
    for (int channel = 0; channel < std::min<int>(TimetableCodec::kGainChannels, entry.gains.size()); ++channel) {
        const int code = entry.gains[channel];
        if (code >= 0 && code <= largestGainCode(channel))
            continue;
        // Codes 1 to 7 that fail here still have a gain to name: code 3 is gain 8 and reads back
        // as 1 << (3 & 1) = 2. Negative or larger codes take the general message, which shifts
        // nothing.
        if (channel == TimetableCodec::kGainChannels - 1 && code > 0 && code <= 7)
            found << QStringLiteral("The recorder keeps channel 6 at gain 1 or 2 only: gain %1 reads back as %2")
                         .arg(1 << code)
                         .arg(1 << (code & kLargestChannel5GainCode));
        else
            // Numbered 1 to 6, as the pages number them.
            found << QStringLiteral("Channel %1 gain code %2 is not one of 0 to %3").arg(channel + 1).arg(code).arg(largestGainCode(channel));
    }
    return found;
}
