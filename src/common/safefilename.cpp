/*
 * Turns text into one path component by replacing separators, null characters and dot names.
 */
#include "common/safefilename.h"

QString safeFileNamePart(const QString& text) {
    QString safe = text;
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0))
            c = QLatin1Char('_');
    }
    // Pairs are replaced left to right: "..." becomes "__.".
    safe.replace(QLatin1String(".."), QLatin1String("__"));
    if (safe == QLatin1String("."))
        safe = QLatin1String("_");
    return safe;
}

std::string safeFileNamePart(const std::string& text) {
    return safeFileNamePart(QString::fromStdString(text)).toStdString();
}
