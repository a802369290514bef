/*
 * Checks two firmware images by path, size and suffix, without examining their contents, and words
 * each finding for the user. problem() reports only the first finding for a file, while problems()
 * gathers those of both files and then looks for one file given twice.
 */
#include "device/features/morvel8/gpsfirmwarefiles.h"

#include "device/features/morvel8/calibrationfeature.h"

#include <QFile>
#include <QFileInfo>

namespace GpsFirmwareFiles {

QString suffixOf(int image) { return QStringLiteral(".fw%1").arg(image); }

QString problem(int image, const QString& path) {
    const QFileInfo info(path);
    // The texts of the feature's own refusals, so that a page shows the same either way.
    if (path.isEmpty())
        return QStringLiteral("Unable to open firmware file%1: no file chosen").arg(image);
    if (!info.isFile() || !info.isReadable()) {
        // Opened only to obtain the system's reason through errorString().
        QFile file(path);
        const QString reason = info.isDir() ? QStringLiteral("it is a folder")
                               : file.open(QIODevice::ReadOnly) ? QStringLiteral("it cannot be read")
                                                                : file.errorString();
        return QStringLiteral("Unable to open firmware file%1: %2: %3").arg(image).arg(path, reason);
    }
    if (info.size() < 1)
        return QStringLiteral("Invalid firmware files: %1 is empty").arg(path);
    if (info.size() > CalibrationFeature::kLargestFirmwareImage)
        return QStringLiteral("Invalid firmware files: %1 is larger than %2 bytes").arg(path).arg(CalibrationFeature::kLargestFirmwareImage);
    // Case does not matter: for image 1, "GPS.FW1" passes and "gps.fw2" is refused.
    if (!path.endsWith(suffixOf(image), Qt::CaseInsensitive))
        return QStringLiteral("Firmware file #%1 must be a *%2 file: %3").arg(image).arg(suffixOf(image), path);
    return {};
}

QStringList problems(const QString& firmware1, const QString& firmware2) {
    QStringList found;
    // The size messages carry no image number, so one empty file given twice yields the same text
    // twice; it is listed once.
    for (const QString& p : {problem(1, firmware1), problem(2, firmware2)})
        if (!p.isEmpty() && !found.contains(p))
            found << p;
    const QFileInfo info1(firmware1);
    const QFileInfo info2(firmware2);
    // Canonical paths make two spellings of, or links to, one file compare equal. Missing files
    // have an empty canonical path, so without the isFile() checks two of them would count as the
    // same file.
    if (info1.isFile() && info2.isFile() && info1.canonicalFilePath() == info2.canonicalFilePath())
        found << QStringLiteral("Firmware files #1 and #2 are the same file: %1").arg(firmware1);
    return found;
}

} // namespace GpsFirmwareFiles
