/*
 * Appends miniSEED records to day files and keeps a checkpoint of how far the archive is complete.
 * restore() must succeed first: it loads the checkpoint and cuts the files back to it. Blocks and
 * recorded stretches then go through dataRecords() and writeRecords(), and commit() syncs the
 * files before it saves their sizes with the last block number. On a failure fail() rolls back to
 * the last checkpoint and closes the files, so restore() is needed again. Optional claims keep two
 * recorders from writing the same station.
 */
#include "relay/stationarchiver.h"

#include "common/errors.h"
#include "log.h"

#include <QDir>
#include <algorithm>
#include <QFile>
#include <QFileInfo>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t kRecord = MiniseedRecordHeader::kRecordLength;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

std::string timeText(const boost::posix_time::ptime& t) { return boost::posix_time::to_iso_extended_string(t); }

// The end of the data of the last whole record of a day file of `size` bytes; not a date when it
// holds none or the record cannot be read.
boost::posix_time::ptime lastRecordEnd(int fd, uint64_t size) {
    if (size < kRecord)
        return {};
    std::array<std::byte, kRecord> bytes{};
    // Steps over a partial tail to the last whole record: with 512-byte records and a size of
    // 1300, 1300 - 276 - 512 gives offset 512.
    const off_t at = off_t(size - size % kRecord - kRecord);
    if (::pread(fd, bytes.data(), kRecord, at) != ssize_t(kRecord))
        return {};
    try {
        const auto header = MiniseedRecordHeader::read(bytes);
        // A record without data has no end to compare with, so repeated() then lets the next
        // record in.
        return header.isData() ? header.end() : boost::posix_time::ptime();
    } catch (const morvel_control_error&) {
        return {};
    }
}

// When the first record of a block starts, in microseconds since 1970; none when it is no record.
std::optional<int64_t> blockStart(std::span<const std::byte> bytes) {
    if (bytes.size() < kRecord)
        return std::nullopt;
    try {
        const auto header = MiniseedRecordHeader::read(bytes.first(kRecord));
        return (header.start - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
    } catch (const morvel_control_error&) {
        return std::nullopt;
    }
}

// "XX/..../XX.DUP01..HHZ.D.2027.004" -> its network, station and location; empty when it is no day file.
std::optional<std::array<std::string, 3>> stationOfDayFile(const QString& dayFile) {
    // split() keeps empty parts, so a name with an empty location still has seven.
    const QStringList parts = dayFile.section('/', -1).split('.');
    if (parts.size() != 7)
        return std::nullopt;
    return std::array<std::string, 3>{parts[0].toStdString(), parts[1].toStdString(), parts[2].toStdString()};
}

} // namespace

StationArchiver::StationArchiver(SdsArchive archive, QString checkpointPath, Codes codes)
    : archive_(std::move(archive)), checkpointPath_(std::move(checkpointPath)), codes_(std::move(codes)) {}

// Does not commit: what was written since the last checkpoint stays in the files, and the next
// restore() cuts it. close() has to come first to keep it.
StationArchiver::~StationArchiver() {
    closeFiles();
    if (claims_)
        claims_->release(owner_);
}

void StationArchiver::setClaims(std::shared_ptr<ArchiveClaims> claims, QString owner, QString description) {
    claims_ = std::move(claims);
    owner_ = std::move(owner);
    description_ = std::move(description);
}

bool StationArchiver::claimStation(const std::string& network, const std::string& station, const std::string& location) {
    if (!claims_)
        return true;
    const QString key = ArchiveClaims::stationKey(network, station, location);
    // Claims last until the destructor, so a station once granted is not asked for again.
    if (claimedStations_.count(key))
        return true;
    const QString codes = QStringLiteral("%1.%2.%3").arg(QString::fromStdString(network), QString::fromStdString(station),
                                                          QString::fromStdString(location));
    // A station another recorder's checkpoint names stays that recorder's while it is followed: it
    // is given the time of one attempt to come, so that a restart does not hand the station over.
    const auto named = [&](const ArchiveCheckpoint& checkpoint) {
        return std::any_of(checkpoint.dayFiles.begin(), checkpoint.dayFiles.end(), [&](const auto& file) {
            const auto of = stationOfDayFile(file.first);
            return of && (*of)[0] == network && (*of)[1] == station && (*of)[2] == location;
        });
    };
    // The first attempt at a station named elsewhere fails and is remembered in deferredStations_;
    // the next one skips this search and goes straight to the claim. A station in this archiver's
    // own checkpoint is not deferred.
    if (!deferredStations_.count(key) && !named(checkpoint_)) {
        const QFileInfo own(checkpointPath_);
        for (const QFileInfo& other : own.dir().entryInfoList({QStringLiteral("*.checkpoint")}, QDir::Files)) {
            bool names = false;
            try {
                names = other.fileName() != own.fileName() && named(ArchiveCheckpoint::load(other.filePath()));
            } catch (const std::exception&) {
            }
            if (names && !claims_->heldBy(key)) {
                deferredStations_.insert(key);
                return fail(QStringLiteral("%1 is in the checkpoint %2 of another recorder: %3 waits for that recorder "
                                           "before it archives the station")
                                .arg(codes, other.fileName(), description_));
            }
        }
    }
    if (const auto holder = claims_->claim(key, owner_, description_)) {
        // Kept beyond the rollback, so that archiveBlock() can turn blocks away until the holder
        // lets go.
        refusedStation_ = key;
        return fail(QStringLiteral("%1 is archived already by %2: %3 is not archived, nothing of it is written")
                        .arg(codes, *holder, description_));
    }
    claimedStations_.insert(key);
    return true;
}

// Claims come before any file is touched, then the day files the checkpoint names are cut to their
// counted sizes. restored_ turns true only at the end, so an early return leaves the archiver
// refusing blocks.
bool StationArchiver::restore() {
    closeFiles();
    restored_ = false;
    try {
        checkpoint_ = ArchiveCheckpoint::load(checkpointPath_);
    } catch (const std::exception& e) {
        return fail(QString::fromStdString(e.what()));
    }
    // The day files of a station another recorder archives now are not touched.
    for (const auto& [dayFile, size] : checkpoint_.dayFiles)
        if (const auto codes = stationOfDayFile(dayFile); codes && !claimStation((*codes)[0], (*codes)[1], (*codes)[2]))
            return false;
    // What another recorder's checkpoint counts in a day file is that recorder's: never cut.
    std::map<QString, std::pair<uint64_t, QString>> othersSizes;
    const QFileInfo own(checkpointPath_);
    for (const QFileInfo& other : own.dir().entryInfoList({QStringLiteral("*.checkpoint")}, QDir::Files)) {
        if (other.fileName() == own.fileName())
            continue;
        try {
            // A missing entry starts at 0 bytes, so the largest count among the other checkpoints
            // stays, with the name of the one it came from.
            for (const auto& [dayFile, size] : ArchiveCheckpoint::load(other.filePath()).dayFiles)
                if (checkpoint_.dayFiles.count(dayFile) && size > othersSizes[dayFile].first)
                    othersSizes[dayFile] = {size, other.fileName()};
        } catch (const std::exception&) {
            // Not a checkpoint: it holds nothing of this archive.
        }
    }
    for (auto [dayFile, size] : checkpoint_.dayFiles) {
        const QString path = archive_.absolutePath(dayFile);
        const QFileInfo info(path);
        if (!info.exists()) {
            if (size > 0)
                LOG(WARNING) << "Day file " << path << " is gone, though the checkpoint counts " << size << " bytes in it";
            continue;
        }
        const uint64_t actual = uint64_t(info.size());
        // A file shorter than counted is left as it is; truncate would pad it with zeros up to the
        // size.
        if (actual < size) {
            LOG(WARNING) << "Day file " << path << " holds " << actual << " bytes, fewer than the " << size
                         << " of the checkpoint: the file system lost what was written last";
            continue;
        }
        if (const auto other = othersSizes.find(dayFile); other != othersSizes.end() && other->second.first > size) {
            LOG(WARNING) << "Day file " << path << " is not cut below the " << other->second.first << " bytes that "
                         << other->second.second << " counts (" << size << " by " << checkpointPath_
                         << "): another recorder wrote them";
            // Cut at the other recorder's count instead: with 5120 here, 5632 there and 6656 in
            // the file, 1024 bytes go, not 1536. The minimum keeps the cut from lengthening the
            // file.
            size = std::min(actual, other->second.first);
        }
        if (actual == size)
            continue;
        if (::truncate(QFile::encodeName(path).constData(), off_t(size)) != 0)
            return fail(QStringLiteral("%1: cannot cut back to the checkpoint: %2").arg(path, systemError()));
        LOG(INFO) << "Cut " << path << " back from " << actual << " to " << size
                  << " bytes: written after the last checkpoint, asked for again";
    }
    lastBlock_ = checkpoint_.lastBlock;
    lastBlockStart_ = checkpoint_.lastBlockStart;
    lastRecording_ = checkpoint_.recording;
    repeatRuns_.clear();
    lastCommit_ = std::chrono::steady_clock::now();
    error_.clear();
    restored_ = true;
    return true;
}

// Splits the bytes into records, keeps those with data and stamps the configured codes on each, in
// the header and in the bytes. A bad record is logged and left out, so it does not hold up the
// rest of the block.
std::vector<StationArchiver::Record> StationArchiver::dataRecords(const QString& origin, std::span<const std::byte> bytes) const {
    std::vector<Record> records;
    if (bytes.size() % kRecord != 0)
        LOG(WARNING) << origin << " of " << checkpointPath_ << ": " << bytes.size() % kRecord
                     << " bytes after its last whole record left out";
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        Record record;
        std::copy_n(bytes.begin() + std::ptrdiff_t(at), kRecord, record.bytes.begin());
        try {
            record.header = MiniseedRecordHeader::read(record.bytes);
            if (!record.header.isData())
                continue;
            MiniseedRecordHeader& h = record.header;
            h.network = codes_.network;
            if (codes_.station)
                h.station = *codes_.station;
            if (codes_.location)
                h.location = *codes_.location;
            MiniseedRecordHeader::writeCodes(record.bytes, h.network, h.station, h.location, h.channel);
        } catch (const morvel_control_error& e) {
            LOG(ERROR) << origin << " (" << checkpointPath_ << "): record at byte " << at
                       << " left out of the archive: " << e.what();
            continue;
        }
        // Worked out after the codes are changed, since the path is built from them.
        record.dayFile = SdsArchive::dayFileOf(record.header);
        records.push_back(std::move(record));
    }
    return records;
}

bool StationArchiver::archiveBlock(uint32_t sqnum, std::span<const std::byte> bytes) {
    if (!restored_)
        return fail(error_.isEmpty() ? QStringLiteral("the archive was not brought back to its checkpoint") : error_);
    // Numbers at or below the last are taken as archived already: after block 10, a 9 or 10 only
    // raises the counter.
    if (lastBlock_ && sqnum <= *lastBlock_) {
        ++counters_.skippedBlocks;
        return true;
    }
    // Not even a block without data while the station is another recorder's: its number would
    // count as archived.
    if (!refusedStation_.isEmpty() && claims_) {
        if (const auto holder = claims_->heldBy(refusedStation_))
            return fail(QStringLiteral("%1 is archived already by %2: %3 is not archived, nothing of it is written")
                            .arg(refusedStation_.section(' ', 1), *holder, description_));
        refusedStation_.clear();
    }
    // A gap is logged and counted once, however long, and archiving goes on: 14 after 10 reports
    // 11 to 13.
    if (lastBlock_ && sqnum > *lastBlock_ + 1) {
        ++counters_.gaps;
        LOG(WARNING) << "Gap in the archive (" << checkpointPath_ << "): blocks " << *lastBlock_ + 1 << " to " << sqnum - 1
                     << " were not received";
    }
    if (!writeRecords(dataRecords(QStringLiteral("Block %1").arg(sqnum), bytes)))
        return false;
    // Set only after the records are written: opening a day file commits in between, and that
    // checkpoint must still name the block before.
    lastBlock_ = sqnum;
    lastBlockStart_ = blockStart(bytes);
    return archived();
}

// Works from the checkpoint, not from the open files, so records since the last commit are not
// seen. Gives nothing when no day file of the stream is counted or the number cannot be read.
std::optional<uint32_t> StationArchiver::lastSequenceNumber(const std::string& streamId) const {
    const QString prefix = QString::fromStdString(streamId) + QStringLiteral(".D.");
    // The latest day file of the stream: names end in YEAR.DOY, so they sort by day.
    std::optional<std::pair<QString, uint64_t>> latest;
    for (const auto& [dayFile, size] : checkpoint_.dayFiles)
        if (dayFile.section('/', -1).startsWith(prefix) && (!latest || latest->first.section('/', -1) < dayFile.section('/', -1)))
            latest = {dayFile, size};
    if (!latest)
        return std::nullopt;
    QFile file(archive_.absolutePath(latest->first));
    const uint64_t size = latest->second - latest->second % kRecord;
    if (size < kRecord || !file.open(QIODevice::ReadOnly) || !file.seek(qint64(size - kRecord)))
        return std::nullopt;
    bool ok = false;
    const uint32_t number = file.read(6).toUInt(&ok);
    return ok ? std::optional<uint32_t>(number) : std::nullopt;
}

// Only a block with the last archived number can tell: the same number with another start time
// means other data. Without a remembered or readable start the answer is no, so an unreadable
// block does not count as renumbering.
bool StationArchiver::numberedAnew(uint32_t sqnum, std::span<const std::byte> bytes) const {
    if (!lastBlock_ || sqnum != *lastBlock_ || !lastBlockStart_)
        return false;
    const auto start = blockStart(bytes);
    return start && *start != *lastBlockStart_;
}

// The counterpart of archiveBlock() for records placed by file and offset: a stretch whose end is
// not after the last archived place is skipped as a whole.
bool StationArchiver::archiveRecords(const RecordingPosition& end, std::span<const std::byte> records) {
    if (!restored_)
        return fail(error_.isEmpty() ? QStringLiteral("the archive was not brought back to its checkpoint") : error_);
    if (lastRecording_ && !(*lastRecording_ < end)) {
        ++counters_.skippedBlocks;
        return true;
    }
    if (!writeRecords(dataRecords(QStringLiteral("Records up to byte %1 of %2").arg(end.offset).arg(end.file), records)))
        return false;
    lastRecording_ = end;
    return archived();
}

bool StationArchiver::writeRecords(const std::vector<Record>& records) {
    // Every day file the records need is opened, and named in a checkpoint, before any of them is
    // written: a checkpoint never counts part of a block.
    for (const Record& record : records)
        if (!claimStation(record.header.network, record.header.station, record.header.location) || !dayFile(record))
            return false;
    for (const Record& record : records) {
        DayFile& file = files_.at(record.dayFile);
        if (repeated(record, file))
            continue;
        if (!appendRecord(record))
            return false;
        // The end only moves forward. A file without a known end takes the record's, because max
        // cannot order not_a_date_time against a real time.
        file.end = std::max(file.end.is_not_a_date_time() ? record.header.end() : file.end, record.header.end());
        // The listener hears of the record after the write but before the commit, so it may hear
        // of it again after a rollback.
        if (listener_)
            listener_(record.header, record.bytes);
    }
    return true;
}

bool StationArchiver::repeated(const Record& record, const DayFile& file) {
    const MiniseedRecordHeader& h = record.header;
    // Half a sample's leeway: the header's time is rounded to 100 µs.
    const auto leeway = boost::posix_time::microseconds(std::llround(0.5e6 / h.sampleRate));
    // One run per stream: its first left-out record logs a warning and its end logs the total, so
    // a long repeat costs two lines.
    uint64_t& run = repeatRuns_[h.streamId()];
    // At 100 samples a second the leeway is 5000 µs: against an end of 12:00:00.000 a start of
    // 11:59:59.995 is taken and one of 11:59:59.990 is left out. A file whose end is unknown takes
    // the record.
    if (file.end.is_not_a_date_time() || h.start + leeway >= file.end) {
        if (run > 0)
            LOG(INFO) << h.streamId() << " (" << checkpointPath_ << "): archiving again from " << timeText(h.start) << " after "
                      << run << " record(s) left out";
        run = 0;
        return false;
    }
    if (run++ == 0)
        LOG(WARNING) << h.streamId() << " (" << checkpointPath_ << "): a record from " << timeText(h.start)
                     << " starts before the end of what " << archive_.absolutePath(record.dayFile) << " holds ("
                     << timeText(file.end) << "): left out, as are the next ones until the data moves on";
    ++counters_.repeatedRecords;
    return true;
}

// Commits only when the interval has passed, as a commit syncs files. After a crash the blocks
// since the last one are cut away and have to be received again.
bool StationArchiver::archived() {
    ++counters_.blocks;
    if (std::chrono::steady_clock::now() - lastCommit_ >= commitInterval_)
        return commit();
    return true;
}

// write() may take part of a record or be interrupted by a signal, so it is repeated until the
// whole record is out. The size grows by whole records only.
bool StationArchiver::appendRecord(const Record& record) {
    DayFile& file = files_.at(record.dayFile);
    size_t written = 0;
    while (written < kRecord) {
        const ssize_t n = ::write(file.fd, record.bytes.data() + written, kRecord - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = n < 0 ? systemError() : QStringLiteral("nothing written");
            return fail(QStringLiteral("%1: %2").arg(archive_.absolutePath(record.dayFile), reason));
        }
        written += size_t(n);
    }
    file.size += kRecord;
    ++counters_.records;
    return true;
}

StationArchiver::DayFile* StationArchiver::dayFile(const Record& record) {
    const QString& dayFile = record.dayFile;
    const auto found = files_.find(dayFile);
    if (found != files_.end())
        return &found->second;
    const QString path = archive_.absolutePath(dayFile);
    if (!QDir().mkpath(QFileInfo(path).path())) {
        fail(QStringLiteral("%1: cannot create its folder").arg(path));
        return nullptr;
    }
    // Read as well: its last record tells where its data ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        fail(QStringLiteral("%1: %2").arg(path, systemError()));
        // The descriptor is not yet in files_, so closeFiles() would not reach it. The message is
        // built first because close() may change errno.
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    uint64_t size = uint64_t(st.st_size);
    // With 512-byte records a file of 1300 bytes is cut to 1024, so that O_APPEND puts the next
    // record on a record boundary.
    if (size % kRecord != 0) {
        const uint64_t whole = size - size % kRecord;
        if (::ftruncate(fd, off_t(whole)) != 0) {
            fail(QStringLiteral("%1: cannot cut its partial last record: %2").arg(path, systemError()));
            ::close(fd);
            return nullptr;
        }
        LOG(WARNING) << "Cut " << path << " back from " << size << " to " << whole << " bytes: its last record was partial";
        size = whole;
    }
    // A new file's name must survive a power cut as well as its data.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    files_[dayFile] = DayFile{fd, size, size, lastRecordEnd(fd, size)};
    // The stream moves on to this file: its previous one closes at the checkpoint.
    currentDayFile_[record.header.streamId()] = dayFile;
    // Names the file in the checkpoint while it still has nothing new, so after a crash restore()
    // knows what to cut it to.
    if (!commit())
        return nullptr;
    return &files_.at(dayFile);
}

// The order matters: data is synced, then the checkpoint is saved, then memory follows. Saved
// first, a checkpoint could count bytes that a power cut took. The saved list holds the files open
// now, in place of the former one.
bool StationArchiver::commit() {
    if (!restored_)
        return false;
    for (auto& [dayFile, file] : files_)
        if (file.size != file.committedSize && ::fdatasync(file.fd) != 0)
            return fail(QStringLiteral("%1: %2").arg(archive_.absolutePath(dayFile), systemError()));
    ArchiveCheckpoint next;
    next.lastBlock = lastBlock_;
    next.lastBlockStart = lastBlockStart_;
    next.recording = lastRecording_;
    for (const auto& [dayFile, file] : files_)
        next.dayFiles[dayFile] = file.size;
    QString reason;
    if (!next.save(checkpointPath_, &reason))
        return fail(QStringLiteral("%1: %2").arg(checkpointPath_, reason));
    // Only after a successful save: until here rollBack() must find the old checkpoint and sizes.
    checkpoint_ = std::move(next);
    for (auto& [dayFile, file] : files_)
        file.committedSize = file.size;
    // Day files that their stream has left are finished.
    for (auto it = files_.begin(); it != files_.end();) {
        bool current = false;
        for (const auto& [stream, dayFile] : currentDayFile_)
            current = current || dayFile == it->first;
        if (current) {
            ++it;
            continue;
        }
        ::close(it->second.fd);
        it = files_.erase(it);
    }
    lastCommit_ = std::chrono::steady_clock::now();
    return true;
}

// A lower number makes archiveBlock() accept blocks it would otherwise skip. The start time is
// dropped with the old numbering, so numberedAnew() says no until a new block is archived.
bool StationArchiver::renumber(std::optional<uint32_t> lastBlock) {
    if (!restored_)
        return false;
    LOG(WARNING) << "The recorder numbers its blocks anew (" << checkpointPath_ << "): archiving goes on after block "
                 << (lastBlock ? QString::number(*lastBlock) : QStringLiteral("none"));
    lastBlock_ = lastBlock;
    lastBlockStart_.reset();
    return commit();
}

// Sets the place so that archiveRecords() takes stretches ending after it, and commits at once so
// that a restart keeps the decision.
bool StationArchiver::moveRecording(const RecordingPosition& place) {
    if (!restored_)
        return false;
    LOG(WARNING) << "The recording goes on before the archived place (" << checkpointPath_ << "): archiving from byte "
                 << place.offset << " of " << place.file << ", not after "
                 << (lastRecording_ ? lastRecording_->file + ':' + QString::number(lastRecording_->offset) : QStringLiteral("none"));
    lastRecording_ = place;
    return commit();
}

void StationArchiver::close() {
    // Nothing new and no file open means no commit: with files_ empty it would save a checkpoint
    // that names no day file.
    if (restored_ && (lastBlock_ != checkpoint_.lastBlock || lastBlockStart_ != checkpoint_.lastBlockStart ||
                      lastRecording_ != checkpoint_.recording || !files_.empty()))
        commit();
    closeFiles();
}

// Returns false so that callers can end with it. error_ outlives the rollback, and archiveBlock()
// reports it until a successful restore() clears it.
bool StationArchiver::fail(const QString& reason) {
    error_ = reason;
    rollBack();
    return false;
}

// Cuts the files to their committed sizes while they are still open, then takes the positions back
// from checkpoint_. A file that cannot be cut is left to restore(), which works from the saved
// checkpoint.
void StationArchiver::rollBack() {
    for (auto& [dayFile, file] : files_)
        if (file.size != file.committedSize && ::ftruncate(file.fd, off_t(file.committedSize)) != 0)
            LOG(ERROR) << "Cannot cut " << archive_.absolutePath(dayFile) << " back to its checkpoint: "
                       << systemError() << "; it is cut when archiving starts again";
    closeFiles();
    lastBlock_ = checkpoint_.lastBlock;
    lastBlockStart_ = checkpoint_.lastBlockStart;
    lastRecording_ = checkpoint_.recording;
    restored_ = false;
    repeatRuns_.clear();
}

// Syncs and saves nothing. The streams' current files are forgotten as well, so the next record of
// a stream opens its file again.
void StationArchiver::closeFiles() {
    for (auto& [dayFile, file] : files_)
        ::close(file.fd);
    files_.clear();
    currentDayFile_.clear();
}
