#pragma once

#include "device/features/common/downloaddiscovery.h"
#include "device/features/common/filetransferplan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

// One file of a download as it will be fetched: from where, how, into which local folder, and
// whether it replaces a file there.
struct PlannedDownload {
    DownloadDiscovery::Entry entry;
    FileTransferPlan plan;
    QString directory;
    bool replace = false;
};

// How the files found on a recorder land on this computer, the same for the Filesystem tab,
// `morvelctl get` and the fleet's new-file download: each file's transfer (raw or converted, and
// its local name), into one target folder or below it in the recorder's folders, each part of
// their names made safe. Raw files have their names before anything is fetched, so names that
// would take each other's place and files that are there already are known first; converted files
// are named from their data and meet existing files only as they are written (DownloadNames).
namespace downloadplan {

std::vector<PlannedDownload> make(const std::vector<DownloadDiscovery::Entry>& files, DownloadFormat format, quint32 deviceType,
                                  quint32 serial, bool appendStationId, const QString& target, bool keepFolders);
// `target` with the recorder folders of `recorderPath` below it: "/2026-12-01/log" -> target/2026-12-01.
QString localDirectory(const QString& target, const QString& recorderPath);
// Raw files whose local names are one (ignoring case: recordings go onto FAT and exFAT cards) in
// one folder: the recorder paths of each such name, in the order the second of them comes.
QList<QStringList> clashes(const std::vector<PlannedDownload>& planned);
// The name under which a raw file's local name is in its folder already, or empty.
QString existingName(const PlannedDownload& file);

} // namespace downloadplan
