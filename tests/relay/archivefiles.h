#pragma once

#include "common/bytes.h"
#include "relay/stationarchiver.h"
#include "support/libmseedpeer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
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

// The samples of the data records in the day files under `root` that match `pattern`, in time
// order, as the reference library reads them; `first` is the index of the first one, counted at
// `rate` from `startUnix`. `problem` says where the records do not follow on from each other.
struct SampleRun {
    int64_t first = -1;
    std::vector<int32_t> samples;
    QString problem;
};

inline SampleRun continuousSamples(const QString& root, const QString& pattern, int64_t startUnix, int rate) {
    std::vector<libmseedpeer::Record> records;
    QDirIterator it(root, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        for (auto& record : libmseedpeer::readRecords(it.next().toStdString()))
            records.push_back(std::move(record));
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    SampleRun run;
    for (const auto& record : records) {
        const int64_t index = ((record.start - startUnix * 1000000) * rate + 500000) / 1000000;
        if (run.first < 0)
            run.first = index;
        const int64_t expected = run.first + int64_t(run.samples.size());
        if (index != expected && run.problem.isEmpty())
            run.problem = QStringLiteral("a record starts at sample %1 where sample %2 was due").arg(index).arg(expected);
        run.samples.insert(run.samples.end(), record.samples.begin(), record.samples.end());
    }
    return run;
}
