/*
 * Composes the path of a recording file from its start time and station, in a fixed dotted form or
 * by filling in a caller's scheme; it only builds text and creates neither file nor folder.
 */
#include "dataformats/encoders/outputpath.h"

#include "common/safefilename.h"

#include <QDir>
#include <boost/date_time/posix_time/posix_time_types.hpp>

QString encoderOutputPath(const QString& directory, const QString& scheme, const QString& station,
                          const boost::posix_time::ptime& start, const QString& extension) {
    const auto date = start.date();
    const auto time = start.time_of_day();
    // The station code comes from the recorder: it must stay one harmless path component.
    const QString safeStation = safeFileNamePart(station);
    const auto twoDigits = [](long v) { return QString::asprintf("%02ld", v); };

    QString name;
    if (scheme.isEmpty()) {
        // Zero-padded fields from year down to second make the names sort by time: 5 March 2024,
        // 07:08:09, station ABC and extension xx give 2024.03.05.07.08.09.ABC.xx.
        name = QString::asprintf("%04d.%02d.%02d.%02ld.%02ld.%02ld.", static_cast<int>(date.year()),
                                 static_cast<int>(date.month()), static_cast<int>(date.day()),
                                 static_cast<long>(time.hours()), static_cast<long>(time.minutes()),
                                 static_cast<long>(time.seconds())) +
               safeStation + QLatin1Char('.') + extension;
    } else {
        // The extension is not appended in this branch, so a scheme has to spell out its own.
        name = scheme;
        name.replace(QLatin1String("${YEAR}"), QString::asprintf("%04d", static_cast<int>(date.year())));
        name.replace(QLatin1String("${MONTH}"), twoDigits(date.month()));
        name.replace(QLatin1String("${DAY}"), twoDigits(date.day()));
        name.replace(QLatin1String("${HOUR}"), twoDigits(time.hours()));
        name.replace(QLatin1String("${MINUTE}"), twoDigits(time.minutes()));
        name.replace(QLatin1String("${SECOND}"), twoDigits(time.seconds()));
        // Filled in after the time fields, so text in a station name is not expanded as one of
        // them.
        name.replace(QLatin1String("${STATION}"), safeStation);
        name.replace(QLatin1Char('/'), QDir::separator());
    }
    return directory + QDir::separator() + name;
}
