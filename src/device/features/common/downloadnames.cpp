/*
 * Picks the local name for each file of a download run. place() first steps past names already
 * given out in this run, then looks on the disk and applies the ExistingFiles policy to what it
 * finds. The lock covers both steps, so two callers cannot be given one name.
 */
#include "device/features/common/downloadnames.h"

#include <QDir>
#include <QFileInfo>

QString DownloadNames::key(const QString& directory, const QString& name) {
    return QDir::cleanPath(QFileInfo(directory).absoluteFilePath() + "/" + name).toCaseFolded();
}

QString DownloadNames::existingName(const QString& directory, const QString& name) {
    const QString folded = name.toCaseFolded();
    const QStringList entries = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries)
        if (entry.toCaseFolded() == folded)
            return entry;
    return {};
}

DownloadNames::Placement DownloadNames::place(const QString& directory, const QString& name) {
    QMutexLocker locker(&lock_);
    const QDir dir(directory);
    Placement placement;
    QString candidate = name;
    // "NAME.ext", then "NAME_2.ext", "NAME_3.ext"...
    const int dot = name.lastIndexOf('.');
    // A leading dot starts no extension: ".log" is all stem and would become ".log_2".
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Checked before the disk, so that even under Replace a second "A.xx" becomes "A_2.xx" instead
    // of overwriting the first.
    for (int n = 2; written_.contains(key(directory, candidate)); ++n)
        candidate = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(extension);

    const QString existing = existingName(directory, candidate);
    if (!existing.isEmpty()) {
        // Skip and Refuse return before the name is recorded, so asking again gives the same
        // answer.
        if (existing_ == ExistingFiles::Skip) {
            placement.action = Placement::Action::Skip;
            placement.path = dir.filePath(existing);
            return placement;
        }
        if (existing_ == ExistingFiles::Refuse) {
            placement.action = Placement::Action::Refuse;
            placement.path = dir.filePath(existing);
            return placement;
        }
        // Replaced under the name it has, so that a case-insensitive disk does not keep two.
        candidate = existing;
        placement.replace = true;
    }
    written_.insert(key(directory, candidate));
    placement.path = dir.filePath(candidate);
    return placement;
}
