#pragma once

#include "device/features/morvel8/timetable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QVector>

// What the operator should know about a timetable before the recorder follows it: one-off actions
// whose time has passed, actions at the same moment (daily ones at the same time of day), and what
// would not reach the recorder as written (TimetableLimits::problems: times outside its clock,
// frequencies and gains it does not take).
class TimetableCheck {
    Q_DECLARE_TR_FUNCTIONS(TimetableCheck)

public:
    // The warnings of each entry, in the timetable's order.
    static QVector<QStringList> run(const Timetable& timetable, const QDateTime& now);
};
