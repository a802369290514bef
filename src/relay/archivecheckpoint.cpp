/*
 * Reads and writes a relay checkpoint as a text file of key=value lines. load() and save() are
 * mirror images: a key that one writes the other must know, because load() throws on a line it
 * cannot interpret instead of skipping it. Blank lines and lines starting with '#' are ignored.
 */
#include "relay/archivecheckpoint.h"

#include "common/partfile.h"

#include <QFile>
#include <stdexcept>

namespace {
// Has to start with '#', or load() would refuse the files save() writes.
constexpr const char* kHeading =
    "# morvel-relay checkpoint: the last archived block (or place in the recording files) and the sizes of its day files";
// A checkpoint names a few files per channel; anything this large is not one.
constexpr qint64 kLargestCheckpoint = 4 << 20;

[[noreturn]] void refuse(const QString& path, int line, const QString& why) {
    throw std::runtime_error(QStringLiteral("%1:%2: not a checkpoint: %3").arg(path).arg(line).arg(why).toStdString());
}
} // namespace

ArchiveCheckpoint ArchiveCheckpoint::load(const QString& path) {
    ArchiveCheckpoint checkpoint;
    QFile file(path);
    if (!file.exists())
        return checkpoint;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    if (file.size() > kLargestCheckpoint)
        refuse(path, 0, QStringLiteral("%1 bytes").arg(file.size()));
    // The text ends in a newline, so the last piece is empty and is skipped below.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        bool ok = false;
        if (line.startsWith(QLatin1String("block="))) {
            const qulonglong block = line.mid(6).toULongLong(&ok);
            // Parsed in 64 bits and then bounded, so that 4294967296 is refused and does not wrap
            // round to block 0.
            if (!ok || block > UINT32_MAX)
                refuse(path, i + 1, line);
            checkpoint.lastBlock = uint32_t(block);
        } else if (line.startsWith(QLatin1String("blockstart="))) {
            const qlonglong start = line.mid(11).toLongLong(&ok);
            if (!ok)
                refuse(path, i + 1, line);
            checkpoint.lastBlockStart = int64_t(start);
        } else if (line.startsWith(QLatin1String("file="))) {
            // The size stands before the name, so the first blank ends it and the name may hold
            // blanks itself. In "file=4096 a/b" the blank is at 9 and the size is the 4 characters
            // from 5. Without a blank or a digit ok stays false and the line is refused.
            const int blank = line.indexOf(' ');
            const qulonglong size = blank > 5 ? line.mid(5, blank - 5).toULongLong(&ok) : 0;
            const QString dayFile = line.mid(blank + 1);
            // The name has to stay below the archive's root: neither absolute nor climbing out
            // through "..".
            if (!ok || dayFile.isEmpty() || dayFile.startsWith('/') || dayFile.split('/').contains(QLatin1String("..")))
                refuse(path, i + 1, line);
            checkpoint.dayFiles[dayFile] = size;
        } else if (line.startsWith(QLatin1String("recording="))) {
            // The recorder's own path: absolute, as it lists it.
            const int blank = line.indexOf(' ');
            const qulonglong offset = blank > 10 ? line.mid(10, blank - 10).toULongLong(&ok) : 0;
            const QString file = line.mid(blank + 1);
            // At least one character must follow the slash.
            if (!ok || !file.startsWith('/') || file.size() < 2)
                refuse(path, i + 1, line);
            checkpoint.recording = RecordingPosition{file, offset};
        } else {
            refuse(path, i + 1, line);
        }
    }
    return checkpoint;
}

bool ArchiveCheckpoint::save(const QString& path, QString* error) const {
    QByteArray text = QByteArray(kHeading) + '\n';
    if (lastBlock)
        text += "block=" + QByteArray::number(*lastBlock) + '\n';
    // A start time without its block is not written, so it does not survive a save and load.
    if (lastBlock && lastBlockStart)
        text += "blockstart=" + QByteArray::number(qlonglong(*lastBlockStart)) + '\n';
    if (recording)
        text += "recording=" + QByteArray::number(qulonglong(recording->offset)) + ' ' + recording->file.toUtf8() + '\n';
    for (const auto& [dayFile, size] : dayFiles)
        text += "file=" + QByteArray::number(qulonglong(size)) + ' ' + dayFile.toUtf8() + '\n';
    PartFile file(path);
    // Stops at the first step that fails, whose reason the caller gets; error must therefore point
    // to a string.
    if (!file.open() || !file.write(text.constData(), text.size()) || !file.commit(true)) {
        *error = file.errorString();
        return false;
    }
    return true;
}
