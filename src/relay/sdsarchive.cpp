/*
 * Derives a record's day file from its codes and start date: XX, ABC, HHZ with an empty location
 * on 5 February 2024 gives 2024/XX/ABC/HHZ.D/XX.ABC..HHZ.D.2024.036.
 */
#include "relay/sdsarchive.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

QString SdsArchive::dayFileOf(const MiniseedRecordHeader& header) {
    const auto day = header.start.date();
    const QString year = QString::number(int(day.year()));
    const QString dayOfYear = QString::number(int(day.day_of_year())).rightJustified(3, '0');
    const QString network = QString::fromStdString(header.network);
    const QString station = QString::fromStdString(header.station);
    const QString channel = QString::fromStdString(header.channel);
    return QStringLiteral("%1/%2/%3/%4.D/%2.%3.%5.%4.D.%1.%6")
        .arg(year, network, station, channel, QString::fromStdString(header.location), dayOfYear);
}
