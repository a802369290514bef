/*
 * Formats byte counts and durations as short text for people to read.
 */
#include "common/amounts.h"

QString readableBytes(int64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double scaled = double(bytes);
    int index = 0;
    // 1536 is divided once and gives "1.5 KiB". The index stops at TiB, the last unit, so larger
    // counts just show a larger number.
    while (scaled >= 1024.0 && index < 4) {
        scaled /= 1024.0;
        ++index;
    }
    return index == 0 ? QStringLiteral("%1 B").arg(bytes) : QStringLiteral("%1 %2").arg(scaled, 0, 'f', 1).arg(units[index]);
}

QString readableDuration(int64_t seconds) {
    // 3725 seconds give "1:02:05", and 65 give "1:05".
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
