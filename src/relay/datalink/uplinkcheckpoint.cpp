/*
 * Reads and writes the text file that lets an uplink resume after a restart. load() is strict, so
 * a damaged line stops it with an exception instead of silently losing a stream's position; save()
 * writes the whole map to a temporary file that takes the old one's place only at commit.
 */
#include "relay/datalink/uplinkcheckpoint.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

UplinkCheckpoint UplinkCheckpoint::load(const QString& path) {
    UplinkCheckpoint checkpoint;
    QFile file(path);
    if (!file.exists())
        return checkpoint;
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    int number = 0;
    while (!file.atEnd()) {
        // Blank lines count too, so the number in the message matches an editor's.
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        bool timeOk = false, idOk = false;
        // Fields are indexed only when there are three; otherwise both flags stay false and the
        // line is refused. "CH.ABC..HHZ 1000 7" gives {1000, 7}.
        const qlonglong time = fields.size() == 3 ? fields[1].toLongLong(&timeOk) : 0;
        const qulonglong id = fields.size() == 3 ? fields[2].toULongLong(&idOk) : 0;
        if (!timeOk || !idOk || fields[0].count('.') != 3)
            throw std::runtime_error(
                QStringLiteral("%1 line %2: not \"STREAM LAST_SAMPLE_US PACKET_ID\": %3").arg(path).arg(number).arg(line.left(80)).toStdString());
        // A stream named twice keeps its last line.
        checkpoint.streams[fields[0].toStdString()] = {time, id};
    }
    return checkpoint;
}

bool UplinkCheckpoint::save(const QString& path, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray text;
    for (const auto& [stream, acked] : streams)
        text += QByteArray::fromStdString(stream) + ' ' + QByteArray::number(qlonglong(acked.lastSample)) + ' ' +
                QByteArray::number(qulonglong(acked.packetId)) + '\n';
    file.write(text);
    // Empties Qt's buffer into the descriptor, as fdatasync sees only what the kernel has.
    file.flush();
    // QSaveFile renames without syncing: the content must be on disk before the name points to it.
    if (::fdatasync(int(file.handle())) != 0 || !file.commit()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
