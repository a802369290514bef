/*
 * Collects the waveforms of miniSEED files into runs of samples per channel, for one channel or
 * all, within an optional time span. filesFor() turns paths and archive folders into a file list,
 * read() or readAll() cuts each file into records, addRecord() decodes them into channels_, and
 * channels() joins and trims what has been gathered. channels_ grows with every file read, so
 * channels() belongs after the reading. A record that cannot be decoded is counted in skipped_ and
 * passed over, with the first reason kept; only a file that cannot be opened or read makes read()
 * return false.
 */
#include "dataformats/readers/miniseedsamplesreader.h"

#include "dataformats/decoders/miniseedblockettedecoder.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kHeaderSize = 48;
constexpr size_t kSmallestRecord = 128;
constexpr size_t kLargestRecord = 65536;

uint16_t be16(const std::byte* p) { return uint16_t((std::to_integer<unsigned>(p[0]) << 8) | std::to_integer<unsigned>(p[1])); }

// The record's length from its blockette 1000; 0 when it has none (or an impossible one).
size_t recordLength(const std::byte* record, size_t available) {
    // Reads bytes 46 and 47 unchecked, so callers make sure that a whole fixed header is
    // available.
    size_t at = be16(record + 46);
    for (int hops = 0; hops < 16 && at >= kHeaderSize && at + 8 <= std::min(available, size_t(4096)); ++hops) {
        const uint16_t type = be16(record + at);
        if (type == 1000) {
            // The length is stored as a power of two: 9 means 512 bytes. The limits 7 and 16 match
            // kSmallestRecord and kLargestRecord.
            const unsigned exponent = std::to_integer<unsigned>(record[at + 6]);
            if (exponent < 7 || exponent > 16)
                return 0;
            return size_t(1) << exponent;
        }
        const uint16_t next = be16(record + at + 2);
        if (next <= at)
            return 0;
        at = next;
    }
    return 0;
}

QString trimmedCode(const std::byte* p, int n) { return QString::fromLatin1(reinterpret_cast<const char*>(p), n).trimmed(); }

// Day files of one channel's folder (NET.STA.LOC.CHA.D.YEAR.DOY) within the span.
bool dayWithin(const QString& name, const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) {
    // An empty location still yields seven parts, as split() keeps the empty one:
    // NET.STA..CHA.D.2024.001.
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 7 || parts[4] != QLatin1String("D"))
        return false;
    bool yearOk = false, dayOk = false;
    const int year = parts[5].toInt(&yearOk);
    const int day = parts[6].toInt(&dayOk);
    if (!yearOk || !dayOk || day < 1 || day > 366)
        return false;
    const boost::gregorian::date date = boost::gregorian::date(boost::gregorian::greg_year(year), 1, 1) + boost::gregorian::days(day - 1);
    // With `from` at 3 March 12:00, the file of 2 March is kept, while that of 1 March, ending
    // before 2 March 12:00, is not. `to` is exclusive: at 4 March 00:00 it leaves out the file of
    // 4 March. A special time leaves its side open.
    const boost::posix_time::ptime dayStart(date);
    // A record starting late the day before may reach into the span: that day's file is read too.
    if (!from.is_special() && dayStart + boost::posix_time::hours(24) < from - boost::posix_time::hours(24))
        return false;
    if (!to.is_special() && dayStart >= to)
        return false;
    return true;
}

// The channel an SDS day file's name names, if it is one.
std::optional<ChannelCode> sdsCodeOf(const QString& path) {
    const QStringList parts = QFileInfo(path).fileName().split(QLatin1Char('.'));
    if (parts.size() != 7 || parts[4] != QLatin1String("D"))
        return std::nullopt;
    return ChannelCode::parse(QStringList(parts.mid(0, 4)).join(QLatin1Char('.')));
}

} // namespace

std::vector<ChannelCode> MiniseedSamplesReader::codesIn(const QStringList& files) {
    std::map<QString, ChannelCode> codes;
    for (const QString& path : files) {
        // A file with an SDS name is taken at its word and not opened; other files are read record
        // by record. The map keeps each code once, sorted by its text.
        if (const auto code = sdsCodeOf(path)) {
            codes.emplace(code->toString(), *code);
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const auto* data = reinterpret_cast<const std::byte*>(bytes.constData());
        const size_t size = size_t(bytes.size());
        for (size_t at = 0; at + kHeaderSize <= size;) {
            const size_t length = recordLength(data + at, size - at);
            // Without a length the next record cannot be found; the codes seen up to here are
            // kept.
            if (length < kSmallestRecord || length > kLargestRecord || at + length > size)
                break;
            const std::byte* r = data + at;
            if (be16(r + 30) > 0) { // samples: a data record
                const ChannelCode code{trimmedCode(r + 18, 2), trimmedCode(r + 8, 5), trimmedCode(r + 13, 2), trimmedCode(r + 15, 3)};
                codes.emplace(code.toString(), code);
            }
            at += length;
        }
    }
    std::vector<ChannelCode> result;
    for (const auto& [name, code] : codes)
        result.push_back(code);
    return result;
}

QStringList MiniseedSamplesReader::filesOf(const QStringList& files, const ChannelCode& code) {
    QStringList result;
    for (const QString& path : files) {
        const auto named = sdsCodeOf(path);
        // A file whose name tells no channel stays in the list, since it may hold this one;
        // addRecord() sorts its records out by their headers.
        if (!named || *named == code)
            result << path;
    }
    return result;
}

MiniseedSamplesReader::MiniseedSamplesReader(std::optional<ChannelCode> only, boost::posix_time::ptime from, boost::posix_time::ptime to)
    : only_(std::move(only)), from_(from), to_(to) {}

QStringList MiniseedSamplesReader::filesFor(const QStringList& paths) const {
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A file given directly is taken whatever its name or day; its samples are still cut to
        // the span in channels().
        if (!info.isDir()) {
            files << info.filePath();
            continue;
        }
        // ROOT/YEAR/NET/STA/CHA.D/ files: with a channel, only its folders are looked into.
        QDir root(path);
        for (const QString& year : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            bool isYear = false;
            year.toInt(&isYear);
            if (!isYear)
                continue;
            // With a channel given, its path is built instead of listed. Where such a folder does
            // not exist, entryList() is empty and nothing is added.
            const QStringList networks = only_ ? QStringList{only_->network} : QDir(root.filePath(year)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& network : networks) {
                const QString networkPath = root.filePath(year + '/' + network);
                const QStringList stations = only_ ? QStringList{only_->station} : QDir(networkPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString& station : stations) {
                    const QString stationPath = networkPath + '/' + station;
                    const QStringList channels = only_ ? QStringList{only_->channel + QStringLiteral(".D")}
                                                       : QDir(stationPath).entryList({QStringLiteral("*.D")}, QDir::Dirs | QDir::NoDotAndDotDot);
                    for (const QString& channel : channels) {
                        const QDir folder(stationPath + '/' + channel);
                        // The folders carry no location, so one CHA.D folder can hold files of
                        // several; the full code in the pattern picks the right ones.
                        const QString pattern = only_ ? only_->toString() + QStringLiteral(".D.*") : QStringLiteral("*.D.*");
                        for (const QString& name : folder.entryList({pattern}, QDir::Files))
                            if (dayWithin(name, from_, to_))
                                files << folder.filePath(name);
                    }
                }
            }
        }
    }
    // A file reached both directly and through its folder under the same path would otherwise be
    // read twice, and its samples added twice.
    files.removeDuplicates();
    std::sort(files.begin(), files.end());
    return files;
}

bool MiniseedSamplesReader::readAll(const QStringList& files, const std::function<void(qint64, qint64)>& progress) {
    qint64 total = 0;
    for (const QString& file : files)
        total += QFileInfo(file).size();
    qint64 done = 0;
    bool allRead = true;
    QString firstError;
    for (const QString& file : files) {
        if (!read(file)) {
            allRead = false;
            // read() overwrites error_ with each failure, so the first message is put aside here
            // and restored at the end. The remaining files are still read.
            if (firstError.isEmpty())
                firstError = error_;
        }
        done += QFileInfo(file).size();
        if (progress)
            progress(done, total);
    }
    if (!allRead)
        error_ = firstError;
    return allRead;
}

bool MiniseedSamplesReader::read(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    // readAll() returns what it got without telling of a failure, so the error state is asked for
    // separately.
    if (f.error() != QFileDevice::NoError) {
        error_ = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return false;
    }
    const auto* data = reinterpret_cast<const std::byte*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    size_t at = 0;
    while (at + kHeaderSize <= size) {
        size_t length = recordLength(data + at, size - at);
        if (length < kSmallestRecord || length > kLargestRecord || at + length > size) {
            // Not a record we can size: the rest of the file cannot be cut into records.
            ++skipped_;
            if (skipReason_.isEmpty())
                skipReason_ = QStringLiteral("%1: no record length at byte %2").arg(file).arg(at);
            // Records added before this point stay, and read() still returns true: only skipped_
            // and skipReason_ tell of the lost rest.
            break;
        }
        addRecord(data + at, length);
        at += length;
    }
    return true;
}

void MiniseedSamplesReader::addRecord(const std::byte* record, size_t length) {
    const ChannelCode code{trimmedCode(record + 18, 2), trimmedCode(record + 8, 5), trimmedCode(record + 13, 2), trimmedCode(record + 15, 3)};
    // Compared from the raw header, before the costly decoding. Records of other channels do not
    // count as skipped.
    if (only_ && !(code == *only_))
        return;
    MiniseedBlocketteDecoder decoder;
    try {
        decoder.decode(byte_array(record, record + length));
    } catch (const std::exception& e) {
        ++skipped_;
        if (skipReason_.isEmpty())
            skipReason_ = QStringLiteral("%1: %2").arg(code.toString(), QString::fromStdString(e.what()));
        return;
    }
    const QVector<int> samples = decoder.samples();
    // The rate test also protects the division by piece.rate below. Returning before channels_ is
    // touched keeps channels without samples out of it.
    if (samples.isEmpty() || decoder.samplingRate() <= 0)
        return; // stream metadata or text: no waveform
    SampleRun piece;
    piece.rate = decoder.samplingRate();
    piece.start = decoder.startTime().toPtime(decoder.samplingRate());
    piece.samples.assign(samples.begin(), samples.end());
    Channel& channel = channels_[code.toString()];
    channel.code = code;
    // Records mostly come in order: join as they arrive, the rest is joined at the end.
    if (!channel.runs.empty()) {
        SampleRun& last = channel.runs.back();
        // Joined when the piece starts less than half a sample period from the run's end: at 100
        // Hz that is 5000 µs, so 4 ms early or late still joins and 5 ms does not. The piece's own
        // start is then dropped, and its samples count on from the run's start.
        if (last.rate == piece.rate && std::abs((piece.start - last.end()).total_microseconds()) < 0.5e6 / piece.rate) {
            last.samples.insert(last.samples.end(), piece.samples.begin(), piece.samples.end());
            return;
        }
    }
    // A gap, an overlap, a changed rate or a record out of order starts a run of its own.
    channel.runs.push_back(std::move(piece));
}

std::vector<MiniseedSamplesReader::Channel> MiniseedSamplesReader::channels() const {
    std::vector<Channel> result;
    for (const auto& [name, channel] : channels_) {
        Channel trimmed{channel.code, {}};
        // Works on copies and leaves channels_ as collected, so more files can be read and
        // channels() called again. Runs are joined first and cut to the span afterwards.
        for (SampleRun run : joinRuns(channel.runs)) {
            if (!from_.is_special() || !to_.is_special())
                run = run.between(from_, to_);
            // A run wholly outside the span comes back empty and is dropped; a channel left
            // without runs does not appear in the result.
            if (!run.samples.empty())
                trimmed.runs.push_back(std::move(run));
        }
        if (!trimmed.runs.empty())
            result.push_back(std::move(trimmed));
    }
    return result;
}
