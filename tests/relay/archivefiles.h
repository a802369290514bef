#pragma once

#include "common/bytes.h"
#include "relay/health/sohchannels.h"
#include "relay/stationarchiver.h"
#include "support/libmseedpeer.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <vector>

// Whether a day file holds one of the relay's state-of-health or log channels.
inline bool isHealthDayFile(const QString& path) {
    const QString channel = QFileInfo(path).dir().dirName().chopped(2); // "VEP.D"
    if (channel == QLatin1String(kLogChannel.data(), int(kLogChannel.size())))
        return true;
    for (const SohChannel& soh : kSohChannels)
        if (channel == QLatin1String(soh.code.data(), int(soh.code.size())))
            return true;
    return false;
}

// Every file under `root` by its path relative to it, with its bytes: two archives are the same
// when these are equal. The relay's health channels are left out: they are not the recorders' data.
inline std::map<QString, QByteArray> filesUnder(const QString& root) {
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isHealthDayFile(path))
            continue;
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
