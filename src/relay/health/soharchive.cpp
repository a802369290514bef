/*
 * Gathers samples and log lines per stream in memory, packs them into 512-byte records appended to
 * day files, and keeps a text state file that tells what is pending and how long the day files
 * were. addValue() and addText() fill a stream's pending record, writePending() encodes it and
 * writeRecord() appends it, while save() replaces the state. restore() has to run before anything
 * is added, so that day files and pending values agree. After a failed call the memory may be
 * ahead of the state; the way back is a new object and its restore().
 */
#include "relay/health/soharchive.h"

#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pt = boost::posix_time;

namespace {

const pt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
constexpr const char* kHeaderLine = "morvel-relay state of health 1";

int64_t micros(pt::ptime t) { return (t - kEpoch).total_microseconds(); }
pt::ptime fromMicros(int64_t us) { return kEpoch + pt::microseconds(us); }

// This is the key of both maps and the name in the state file. restore() splits it at the dots and
// wants four parts, which an empty location still gives: "XX.ABC..VEP".
std::string idOf(const sohrecord::Codes& c) { return c.network + "." + c.station + "." + c.location + "." + c.channel; }

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

SohArchive::SohArchive(SdsArchive archive, QString statePath, int periodSeconds, ArchivedRecordListener listener)
    : archive_(std::move(archive)), statePath_(std::move(statePath)), period_(periodSeconds), listener_(std::move(listener)) {}

bool SohArchive::fail(const QString& reason) {
    error_ = reason;
    return false;
}

// `text` counts when the stream is first seen; later calls keep the kind it was made with. The
// reference stays valid while other streams are added, as std::map does not move its elements.
SohArchive::Pending& SohArchive::stream(const sohrecord::Codes& codes, bool text) {
    auto [it, fresh] = pending_.try_emplace(idOf(codes));
    if (fresh) {
        it->second.codes = codes;
        it->second.text = text;
    }
    return it->second;
}

bool SohArchive::restore() {
    pending_.clear();
    files_.clear();
    QFile file(statePath_);
    // A missing state file counts as a first start: nothing is pending and no day file is cut.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(statePath_, file.errorString()));
    QTextStream in(&file);
    if (in.readLine() != QLatin1String(kHeaderLine))
        return fail(QStringLiteral("%1: not a state-of-health state file").arg(statePath_));
    int lineNumber = 1;
    while (!in.atEnd()) {
        ++lineNumber;
        const QStringList f = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (f.isEmpty())
            continue;
        // value() gives an empty string for a missing field, so a short line fails the count of
        // four instead of reading past the list.
        const QStringList id = f.value(1).split('.');
        bool ok = id.size() == 4;
        const sohrecord::Codes codes{id.value(0).toStdString(), id.value(1).toStdString(), id.value(2).toStdString(),
                                     id.value(3).toStdString()};
        if (ok && f[0] == QLatin1String("file") && f.size() == 4) {
            files_[idOf(codes)] = {f[2], f[3].toULongLong(&ok)};
        } else if (ok && f[0] == QLatin1String("stream") && f.size() == 5) {
            Pending& p = stream(codes, f[2] == QLatin1String("text"));
            // toUInt() overwrites its flag, so the sequence number has one of its own; sharing
            // `ok` would hide a bad time.
            bool okSeq = false;
            p.last = fromMicros(f[3].toLongLong(&ok));
            p.sequence = f[4].toUInt(&okSeq);
            ok = ok && okSeq;
        } else if (ok && f[0] == QLatin1String("values") && f.size() >= 3) {
            Pending& p = stream(codes, false);
            p.start = fromMicros(f[2].toLongLong(&ok));
            // The loop ends at the first bad number, which leaves `ok` false and makes the whole
            // restore fail.
            for (int i = 3; ok && i < f.size(); ++i)
                p.values.push_back(f[i].toInt(&ok));
        } else if (ok && f[0] == QLatin1String("text") && f.size() == 4) {
            Pending& p = stream(codes, true);
            p.start = fromMicros(f[2].toLongLong(&ok));
            // Percent encoding keeps spaces and line ends inside one field: "a b" and its newline
            // are stored as "a%20b%0A".
            p.lines = QByteArray::fromPercentEncoding(f[3].toLatin1()).toStdString();
        } else {
            ok = false;
        }
        if (!ok)
            return fail(QStringLiteral("%1, line %2: not a state-of-health state").arg(statePath_).arg(lineNumber));
    }
    // Files are cut after the whole state has been read, so a state that is damaged halfway
    // shortens nothing.
    for (const auto& [id, day] : files_) {
        const QString path = archive_.absolutePath(day.path);
        const QFileInfo info(path);
        // A file that is missing or no longer than the state says is left as it is. With 1024 in
        // the state and 1536 bytes on disk, the last 512-byte record goes.
        if (!info.exists() || uint64_t(info.size()) <= day.size)
            continue;
        if (::truncate(QFile::encodeName(path).constData(), off_t(day.size)) != 0)
            return fail(QStringLiteral("%1: cannot cut back to the state: %2").arg(path, systemError()));
        LOG(INFO) << "Cut " << path << " back from " << info.size() << " to " << day.size
                  << " bytes: written after the last state-of-health state, written again";
    }
    error_.clear();
    return true;
}

bool SohArchive::addValue(const sohrecord::Codes& codes, Time slot, int32_t value, bool* taken) {
    Pending& p = stream(codes, false);
    const bool fresh = p.last.is_not_a_date_time() || slot > p.last;
    // Set before any write is tried, so it means something to the caller just when the call
    // returns true.
    if (taken)
        *taken = fresh;
    if (!fresh)
        return true;
    // A record holds one start time and a rate, so it cannot express a hole. With a period of 60
    // s, a start at 00:00 and three values, the next slot has to be 00:03; a value for 00:04 first
    // writes the three and then starts a new record.
    if (!p.values.empty() && slot != p.start + pt::seconds(period_ * int64_t(p.values.size())))
        if (!writePending(p))
            return false;
    if (p.values.empty())
        p.start = slot;
    p.values.push_back(value);
    p.last = slot;
    changed_ = true;
    // A record is full at (512 - 64) / 4 = 112 values and is written at once; otherwise the value
    // waits for save().
    return p.values.size() < sohrecord::kIntegers || writePending(p);
}

bool SohArchive::addText(const sohrecord::Codes& codes, Time time, const std::string& line) {
    Pending& p = stream(codes, true);
    // Records of one stream start one after the other: a line never goes back in time.
    if (!p.last.is_not_a_date_time() && time <= p.last)
        time = p.last + pt::microseconds(1);
    // A line is cut to 447 bytes, so that with its newline it fits the 448 data bytes of an empty
    // record.
    std::string text = line.substr(0, sohrecord::kTextBytes - 1) + "\n";
    // Lines are not split between records: with 400 bytes pending, a line of 60 would make 460, so
    // the 400 are written first.
    if (!p.lines.empty() && p.lines.size() + text.size() > sohrecord::kTextBytes && !writePending(p))
        return false;
    if (p.lines.empty())
        p.start = time;
    p.lines += text;
    p.last = time;
    changed_ = true;
    return true;
}

bool SohArchive::writePending(Pending& p) {
    if (p.values.empty() && p.lines.empty())
        return true;
    const sohrecord::Record record = p.text ? sohrecord::text(p.codes, p.start, p.lines, ++p.sequence)
                                            : sohrecord::integers(p.codes, p.start, period_, p.values, ++p.sequence);
    // On failure the values and lines stay pending. They are cleared after the write, because a
    // state saved inside writeRecord() must still contain them.
    if (!writeRecord(idOf(p.codes), record))
        return false;
    p.values.clear();
    p.lines.clear();
    return true;
}

bool SohArchive::writeRecord(const std::string& id, const sohrecord::Record& record) {
    const MiniseedRecordHeader header = MiniseedRecordHeader::read(record);
    const QString dayFile = SdsArchive::dayFileOf(header);
    const QString path = archive_.absolutePath(dayFile);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return fail(QStringLiteral("%1: cannot create its folder").arg(path));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        // Read before close(), which may change errno.
        const QString why = systemError();
        if (fd >= 0)
            ::close(fd);
        return fail(QStringLiteral("%1: %2").arg(path, why));
    }
    // Rounds down to whole records, since O_APPEND would otherwise put the new one behind a
    // fragment: 1300 bytes become 1024.
    uint64_t size = uint64_t(st.st_size) - uint64_t(st.st_size) % sohrecord::kLength;
    if (size != uint64_t(st.st_size) && ::ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return fail(QStringLiteral("%1: cannot cut its partial last record: %2").arg(path, systemError()));
    }
    DayFile& day = files_[id];
    if (day.path != dayFile) {
        // A new day file is named in the state before anything is written to it.
        day = {dayFile, size};
        // The saved state has the file's size before the record, and the record's values still as
        // pending. A kill from here on makes restore() cut the file to that size and keep the
        // values to be written again.
        if (!saveState(true)) {
            ::close(fd);
            return false;
        }
    }
    const ssize_t n = ::write(fd, record.data(), record.size());
    // The record counts once fdatasync() has succeeded; otherwise the file is cut back to its last
    // counted size, so that the same values can be appended again.
    const bool ok = n == ssize_t(record.size()) && ::fdatasync(fd) == 0;
    const QString why = n < 0 ? systemError() : QStringLiteral("short write");
    if (!ok && ::ftruncate(fd, off_t(day.size)) != 0)
        LOG(ERROR) << "Cannot cut " << path << " back: " << systemError();
    ::close(fd);
    if (!ok)
        return fail(QStringLiteral("%1: %2").arg(path, why));
    // Until the next save the state on disk still has the smaller size, which is what restore()
    // cuts back to.
    day.size = size + record.size();
    written_ = true;
    // The listener hears of a record after it is on disk. A record written again after a kill is
    // announced again.
    if (listener_)
        listener_(header, record);
    return true;
}

bool SohArchive::save(Time now, pt::time_duration age) {
    for (auto& [id, p] : pending_) {
        const bool any = !p.values.empty() || !p.lines.empty();
        // Zero age is tested by itself: a start later than `now` gives a negative difference and
        // would leave that record pending.
        if (any && (age.total_microseconds() == 0 || now - p.start >= age) && !writePending(p))
            return false;
    }
    // Nothing new: the state on disk is this one.
    if (!std::exchange(changed_, false) && !written_)
        return true;
    // The state is synced to disk when records were written since the last save; a round that just
    // adds pending values does not wait for the disk.
    return saveState(std::exchange(written_, false));
}

bool SohArchive::saveState(bool durable) {
    QSaveFile file(statePath_);
    // QSaveFile writes a temporary file and renames it on commit(). Without the fallback, open()
    // fails where that is impossible, so the old state is not overwritten in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(statePath_, file.errorString()));
    QByteArray out = QByteArray(kHeaderLine) + '\n';
    for (const auto& [id, day] : files_)
        out += QStringLiteral("file %1 %2 %3\n").arg(QString::fromStdString(id), day.path).arg(day.size).toUtf8();
    for (const auto& [id, p] : pending_) {
        const QString name = QString::fromStdString(id);
        // Written even when nothing is pending: the newest time lets a restart drop slots already
        // archived, and the sequence numbers go on from there.
        if (!p.last.is_not_a_date_time())
            out += QStringLiteral("stream %1 %2 %3 %4\n")
                       .arg(name, p.text ? "text" : "values")
                       .arg(micros(p.last))
                       .arg(p.sequence)
                       .toUtf8();
        if (!p.values.empty()) {
            out += QStringLiteral("values %1 %2").arg(name).arg(micros(p.start)).toUtf8();
            for (int32_t v : p.values)
                out += ' ' + QByteArray::number(v);
            out += '\n';
        }
        if (!p.lines.empty())
            out += QStringLiteral("text %1 %2 ").arg(name).arg(micros(p.start)).toUtf8() +
                   QByteArray::fromStdString(p.lines).toPercentEncoding() + '\n';
    }
    file.write(out);
    if (durable && file.handle() >= 0)
        ::fdatasync(file.handle());
    // commit() also fails after an earlier write error, so the result of write() needs no check of
    // its own.
    if (!file.commit())
        return fail(QStringLiteral("%1: %2").arg(statePath_, file.errorString()));
    return true;
}
