/*
 * Turns discovered files into planned downloads and checks their local names before anything is
 * fetched. make() comes first, as clashes() and existingName() read the folder and name it
 * settled. Both look at raw files only, since a converted file has no final name yet.
 */
#include "device/features/common/downloadplan.h"

#include "common/safefilename.h"

#include <QDir>
#include <QMap>
#include <algorithm>

namespace downloadplan {

QString localDirectory(const QString& target, const QString& recorderPath) {
    QString directory = target;
    const QString folder = recorderPath.left(recorderPath.lastIndexOf('/'));
    // Empty parts are skipped, so a file in the recorder's root, such as "/log", lands in the
    // target itself.
    for (const QString& part : folder.split('/', Qt::SkipEmptyParts))
        directory += "/" + safeFileNamePart(part);
    return directory;
}

std::vector<PlannedDownload> make(const std::vector<DownloadDiscovery::Entry>& files, DownloadFormat format, quint32 deviceType,
                                  quint32 serial, bool appendStationId, const QString& target, bool keepFolders) {
    std::vector<PlannedDownload> planned;
    for (const DownloadDiscovery::Entry& file : files) {
        const QString path = FileTransferPlan::normalizedPath(file.path);
        PlannedDownload download{{path, file.size, false, file.depth},
                                 FileTransferPlan::choose(format, FileTransferPlan::fileNameOf(path), deviceType, serial, appendStationId),
                                 keepFolders ? localDirectory(target, path) : target};
        planned.push_back(download);
    }
    return planned;
}

QList<QStringList> clashes(const std::vector<PlannedDownload>& planned) {
    QMap<QString, QStringList> byName;
    QMap<QString, int> secondAt;
    for (int i = 0; i < int(planned.size()); ++i) {
        const PlannedDownload& file = planned[size_t(i)];
        if (file.plan.kind != FileTransferPlan::Kind::Raw)
            continue;
        // The folder is part of the key: equal names in different local folders do not clash.
        const QString key = QDir::cleanPath(file.directory) + '/' + file.plan.localFileName.toCaseFolded();
        QStringList& paths = byName[key];
        paths << file.entry.path;
        // Notes where a name first becomes a clash; a third file joins the list without moving it.
        if (paths.size() == 2)
            secondAt.insert(key, i);
    }
    QList<QString> keys = secondAt.keys();
    // The map yields its keys sorted by name, so the order found is restored: for A, B, b, a the
    // second b is at 2 and the second a at 3, and B's paths come first.
    std::sort(keys.begin(), keys.end(), [&secondAt](const QString& a, const QString& b) { return secondAt.value(a) < secondAt.value(b); });
    QList<QStringList> result;
    for (const QString& key : keys)
        result << byName.value(key);
    return result;
}

QString existingName(const PlannedDownload& file) {
    if (file.plan.kind != FileTransferPlan::Kind::Raw)
        return {};
    return DownloadNames::existingName(file.directory, file.plan.localFileName);
}

} // namespace downloadplan
