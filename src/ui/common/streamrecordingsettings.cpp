/*
 * Builds a StreamRecording from the settings store, replacing a missing or unusable folder or file
 * length with a default.
 */
#include "ui/common/streamrecordingsettings.h"

#include <QDir>
#include <QSettings>

StreamRecording StreamRecordingSettings::load(const QString& workingFolder) {
    const QSettings settings;
    StreamRecording recording;
    const bool xx = settings.value(QStringLiteral("stream_format")).toString() == QLatin1String("xx");
    recording.format = xx ? QStringLiteral("xx") : QStringLiteral("miniseed");
    recording.root = resolveFolder(settings.value(QStringLiteral("stream_root")).toString(), workingFolder);
    bool ok = false;
    const int minutes = settings.value(QStringLiteral("stream_filelength")).toInt(&ok);
    // Absent, non-numeric, zero and negative lengths all fall back: "15" gives 15, while "0" and
    // "abc" give 60.
    recording.fileLengthMinutes = ok && minutes > 0 ? minutes : kDefaultFileLengthMinutes;
    recording.xxFileNameScheme = settings.value(QStringLiteral("stream_filename_scheme")).toString();
    return recording;
}

QString StreamRecordingSettings::resolveFolder(const QString& stored, const QString& workingFolder) {
    const QString folder = stored.trimmed();
    if (folder.isEmpty())
        return QDir::cleanPath(QDir(workingFolder).absolutePath());
    // An absolute folder passes through absoluteFilePath unchanged; a relative one is joined, so
    // "data/../rec" under "/work" becomes "/work/rec".
    return QDir::cleanPath(QDir(workingFolder).absoluteFilePath(folder));
}
