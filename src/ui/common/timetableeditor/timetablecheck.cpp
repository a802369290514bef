/*
 * Holds each entry against the clock, the other entries and the recorder's limits, and collects
 * the warning texts under the entry's own index.
 */
#include "ui/common/timetableeditor/timetablecheck.h"

namespace {

bool isDaily(int type) { return type == TimetableEntry::DailyStart || type == TimetableEntry::DailyStop; }

// Two daily actions match on UTC time of day, so 1 March 08:00 and 5 March 08:00 clash; other
// pairs must share the date too.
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
                // One warning is enough, however many actions share the moment.
                break;
            }
        warnings[i] << TimetableLimits::problems(entry);
    }
    return warnings;
}
