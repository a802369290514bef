#pragma once

#include "common/bytes.h"
#include "relay/stationarchiver.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <vector>

// Every file under `root` by its path relative to it, with its bytes: two archives are the same
// when these are equal.
inline std::map<QString, QByteArray> filesUnder(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files[QDir(root).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// The archive that blocks `first` to `last` of `blocks` make in one uninterrupted run.
inline std::map<QString, QByteArray> archiveOf(const std::vector<byte_array>& blocks, uint32_t first, uint32_t last,
                                               const StationArchiver::Codes& codes) {
    QTemporaryDir dir;
    StationArchiver archiver(SdsArchive(dir.filePath("archive")), dir.filePath("checkpoint"), codes);
    if (!archiver.restore())
        return {};
    for (uint32_t n = first; n <= last && n < blocks.size(); ++n)
        if (!archiver.archiveBlock(n, blocks[n]))
            return {};
    archiver.close();
    return filesUnder(dir.filePath("archive"));
}
