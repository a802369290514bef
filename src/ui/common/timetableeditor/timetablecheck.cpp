#include "ui/common/timetableeditor/timetablecheck.h"

namespace {

bool isDaily(int type) { return type == TimetableEntry::DailyStart || type == TimetableEntry::DailyStop; }

bool sameMoment(const TimetableEntry& a, const TimetableEntry& b) {
    if (isDaily(a.type) && isDaily(b.type))
        return a.time.toUTC().time() == b.time.toUTC().time();
    return a.time == b.time;
}

} // namespace

QVector<QStringList> TimetableCheck::run(const Timetable& timetable, const QDateTime& now) {
    QVector<QStringList> warnings(timetable.size());
    for (int i = 0; i < timetable.size(); ++i) {
        const TimetableEntry& entry = timetable[i];
        if (!isDaily(entry.type) && entry.time < now)
            warnings[i] << tr("This time has passed");
        for (int j = 0; j < timetable.size(); ++j)
            if (j != i && sameMoment(entry, timetable[j])) {
                warnings[i] << tr("Another action is at the same time");
                break;
            }
        const int channel5 = entry.gains.value(5, 0);
        if (channel5 > TimetableLimits::kLargestChannel5GainCode)
            warnings[i] << tr("The recorder keeps channel 5 at gain 1 or 2 only: gain %1 reads back as %2")
                               .arg(1 << channel5)
                               .arg(1 << (channel5 & TimetableLimits::kLargestChannel5GainCode));
    }
    return warnings;
}
