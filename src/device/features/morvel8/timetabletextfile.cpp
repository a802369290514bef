#include "device/features/morvel8/timetabletextfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int kGainCount = 6;
constexpr int kDefaultFrequency = 100;

bool hasParameters(int type) { return type == TimetableEntry::Start || type == TimetableEntry::DailyStart; }

int numberOr(const QJsonObject& object, const QString& key, int fallback) {
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toInt() : fallback;
}

} // namespace

namespace TimetableTextFile {

QString typeName(int type) {
    switch (type) {
    case TimetableEntry::Start: return QStringLiteral("start");
    case TimetableEntry::Stop: return QStringLiteral("stop");
    case TimetableEntry::DailyStart: return QStringLiteral("daily_start");
    case TimetableEntry::DailyStop: return QStringLiteral("daily_stop");
    default: return {};
    }
}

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
            for (int i = 0; i < kGainCount; ++i)
                object.insert(QStringLiteral("gain%1").arg(i), entry.gains.value(i, 0));
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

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
        for (int candidate : {int(TimetableEntry::Start), int(TimetableEntry::Stop), int(TimetableEntry::DailyStart),
                              int(TimetableEntry::DailyStop)})
            if (name == typeName(candidate))
                type = candidate;
        if (type == 0)
            continue;
        TimetableEntry entry;
        entry.type = type;
        entry.time = QDateTime::fromString(object.value("start").toString(), Qt::ISODate).toUTC();
        if (hasParameters(type)) {
            entry.frequency = uint16_t(numberOr(object, "frequency", kDefaultFrequency));
            for (int i = 0; i < kGainCount; ++i)
                entry.gains.append(numberOr(object, QStringLiteral("gain%1").arg(i), i == 0 ? 0 : 1));
        }
        timetable.append(entry);
    }
    return timetable;
}

} // namespace TimetableTextFile
