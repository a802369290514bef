/*
 * Writes a timetable as JSON text, reads it back, and separately lists what is wrong with such a
 * text. read() is lenient: it skips what it does not know, fills in defaults and reports no single
 * fault. problems() parses the same text by itself and looks at the values as written, before
 * read() would convert them. Neither calls the other, so a caller that wants both the entries and
 * the faults has to call both. All of them take the action names from typeName().
 */
#include "device/features/morvel8/timetabletextfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kGainCount = 6;
constexpr int kDefaultFrequency = 100;

// Decides for write() and read() alike whether an action has a frequency and gains.
bool hasParameters(int type) { return type == TimetableEntry::Start || type == TimetableEntry::DailyStart; }

// A missing key gives an undefined value, which is not a double, and so the fallback. A fractional
// number does not: toInt() turns 100.5 into 0, and problems() is where it gets reported.
int numberOr(const QJsonObject& object, const QString& key, int fallback) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toInt() : fallback;
}

} // namespace

namespace TimetableTextFile {

// These names are the file format: if one changes, read() skips that action in files saved
// earlier.
QString typeName(int type) {
    switch (type) {
    case TimetableEntry::Start: return QStringLiteral("start");
    case TimetableEntry::Stop: return QStringLiteral("stop");
    case TimetableEntry::DailyStart: return QStringLiteral("daily_start");
    case TimetableEntry::DailyStop: return QStringLiteral("daily_stop");
    default: return {};
    }
}

// Converting to UTC makes the ISO text end in Z, which problems() needs to accept the time.
QByteArray write(const Timetable& timetable) {
    QJsonArray array;
    for (const TimetableEntry& entry : timetable) {
        const QString type = typeName(entry.type);
        if (type.isEmpty())
            continue;
        // QJsonObject keeps its keys sorted, as the file wants them.
        QJsonObject object{{"type", type}, {"start", entry.time.toUTC().toString(Qt::ISODate)}};
        if (hasParameters(entry.type)) {
            object.insert("frequency", int(entry.frequency));
            // All six keys are written even if gains is shorter, since read() would take a missing
            // "gain1" to "gain5" as 1 and not 0.
            for (int i = 0; i < kGainCount; ++i)
                object.insert(QStringLiteral("gain%1").arg(i), entry.gains.value(i, 0));
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// An empty JSON array gives an empty timetable, which is different from no result.
std::optional<Timetable> read(const QByteArray& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isArray())
        return std::nullopt;
    Timetable timetable;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        const QString name = object.value("type").toString();
        int type = 0;
        // Going through typeName() keeps reading and writing on the same names. 0 is not a Type
        // value and so marks an unknown name.
        for (int candidate : {int(TimetableEntry::Start), int(TimetableEntry::Stop), int(TimetableEntry::DailyStart),
                              int(TimetableEntry::DailyStop)})
            if (name == typeName(candidate))
                type = candidate;
        if (type == 0)
            continue;
        TimetableEntry entry;
        entry.type = type;
        // Text without a zone is taken as local time and shifted: on a host at UTC+2, 12:00:00
        // becomes 10:00:00 UTC. An unreadable time gives an invalid QDateTime and the entry is
        // still appended; problems() reports both cases.
        entry.time = QDateTime::fromString(object.value("start").toString(), Qt::ISODate).toUTC();
        if (hasParameters(type)) {
            // The cast keeps the low 16 bits, so 65636 would be held as 100; problems() tests the
            // number before any such cut.
            entry.frequency = uint16_t(numberOr(object, "frequency", kDefaultFrequency));
            for (int i = 0; i < kGainCount; ++i)
                entry.gains.append(numberOr(object, QStringLiteral("gain%1").arg(i), i == 0 ? 0 : 1));
        }
        timetable.append(entry);
    }
    return timetable;
}

QStringList problems(const QByteArray& text) {
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isArray())
        return {QStringLiteral("not a JSON array of actions")};
    QStringList found;
    const QJsonArray array = document.array();
    for (int i = 0; i < array.size(); ++i) {
        // An element that is not an object becomes an empty one here, has no known name and is
        // passed over, as in read().
        const QJsonObject object = array[i].toObject();
        const QString name = object.value("type").toString();
        const bool known = name == typeName(TimetableEntry::Start) || name == typeName(TimetableEntry::Stop) ||
                           name == typeName(TimetableEntry::DailyStart) || name == typeName(TimetableEntry::DailyStop);
        if (!known)
            continue;
        // Counts every element of the array, skipped ones too, so the number can differ from the
        // entry's place in the timetable read() returns.
        const QString action = QStringLiteral("action %1").arg(i + 1);
        const QString start = object.value("start").toString();
        // Kept as parsed, because toUTC() would hide a missing zone. A trailing Z gives Qt::UTC,
        // an offset such as +02:00 gives Qt::OffsetFromUTC, and neither gives Qt::LocalTime.
        const QDateTime time = QDateTime::fromString(start, Qt::ISODate);
        if (!time.isValid())
            found << QStringLiteral("%1 has no valid \"start\" time (like 2024-05-01T12:00:00Z)").arg(action);
        else if (time.timeSpec() == Qt::LocalTime)
            found << QStringLiteral("%1: \"start\" %2 has no time zone; the file is UTC: write %2Z").arg(action, start);
        else if (time < TimetableLimits::earliestTime())
            found << QStringLiteral("%1: \"start\" %2 is before 1980-01-06, where the recorder's clock begins").arg(action, start);
        else if (time > TimetableLimits::latestTime())
            found << QStringLiteral("%1: \"start\" %2 is after %3, where the recorder's clock ends")
                         .arg(action, start, TimetableLimits::latestTime().toString(Qt::ISODate));
        // Frequency and gains on a stop are not checked, as read() ignores them there.
        if (name != typeName(TimetableEntry::Start) && name != typeName(TimetableEntry::DailyStart))
            continue;
        // Returns true with the value left empty when the key is absent, since read() then uses
        // its default. It returns false after adding its own text, so callers test both the result
        // and the value to avoid a second report.
        const auto wholeNumber = [&](const QString& key, std::optional<double>& value) {
            if (!object.contains(key))
                return true;
            const QJsonValue v = object.value(key);
            if (!v.isDouble() || std::floor(v.toDouble()) != v.toDouble()) {
                const QString shown = v.isDouble() ? QString::number(v.toDouble()) : v.toVariant().toString();
                found << QStringLiteral("%1: \"%2\" is \"%3\", not a whole number").arg(action, key, shown);
                return false;
            }
            value = v.toDouble();
            return true;
        };
        std::optional<double> frequency;
        // Clamping comes first because converting a double outside int's range is undefined. The
        // bounds -1 and 1000000 are not in the list, so 1e12 is still refused, and the text shows
        // the number as written.
        if (wholeNumber("frequency", frequency) && frequency && !TimetableLimits::isFrequency(int(std::clamp(*frequency, -1.0, 1e6)))) {
            QStringList list;
            for (int f : TimetableLimits::kFrequencies)
                list << QString::number(f);
            found << QStringLiteral("%1: frequency %2 is not one the recorder records at (%3)").arg(action).arg(*frequency).arg(list.join(", "));
        }
        for (int channel = 0; channel < kGainCount; ++channel) {
            const QString key = QStringLiteral("gain%1").arg(channel);
            std::optional<double> code;
            if (!wholeNumber(key, code) || !code)
                continue;
            const int largest = TimetableLimits::largestGainCode(channel);
            // Compared as doubles, so huge values need no clamp. A code of 2 passes for "gain4",
            // where 6 is the largest, and is reported for "gain5", where 1 is.
            if (*code < 0 || *code > largest)
                found << QStringLiteral("%1: %2 is %3, but the recorder takes gain codes 0 to %4 for channel %5")
                             .arg(action, key)
                             .arg(*code)
                             .arg(largest)
                             .arg(channel);
        }
    }
    return found;
}

} // namespace TimetableTextFile
