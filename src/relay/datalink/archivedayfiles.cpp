/*
 * Finds day files below the archive's root and reads whole records from them. Files are opened
 * afresh for each call and sizes are rounded down to whole records, so a file that is still
 * growing can be read meanwhile. A file that cannot be opened counts as empty.
 */
#include "relay/datalink/archivedayfiles.h"

#include "dataformats/miniseedrecordheader.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRecord = MiniseedRecordHeader::kRecordLength;

const QRegularExpression& dayFileName() {
    static const QRegularExpression re(QStringLiteral("^([A-Z0-9]{1,2}\\.[A-Z0-9]{1,5}\\.[A-Z0-9]{0,2}\\.[A-Z0-9]{3})\\.D\\.(\\d{4})\\.(\\d{3})$"));
    return re;
}

struct File {
    explicit File(const QString& path) : fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd >= 0)
            ::close(fd);
    }
    // Drops a partial record at the end: of 1300 bytes, 1024 count.
    uint64_t wholeSize() const {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) - uint64_t(st.st_size) % kRecord : 0;
    }
    bool readAt(uint64_t offset, std::byte* into, size_t size) const {
        size_t got = 0;
        while (got < size) {
            // pread may return fewer bytes than asked for, so it is repeated until all are there;
            // an error or the end of the file fails the read.
            const ssize_t n = ::pread(fd, into + got, size - got, off_t(offset + got));
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }
    int fd;
};

} // namespace

std::optional<std::string> ArchiveDayFiles::streamOf(const QString& dayFile) {
    // Only the part after the last slash is matched, so both full and relative paths will do.
    const auto m = dayFileName().match(dayFile.section('/', -1));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toStdString();
}

std::map<std::string, std::vector<QString>> ArchiveDayFiles::list() const {
    std::map<std::string, std::vector<QString>> files;
    const QString prefix = root_ + '/';
    QDirIterator it(root_, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (const auto stream = streamOf(path))
            files[*stream].push_back(path.mid(prefix.size()));
    }
    // The name ends in YEAR.DOY: by name is by day.
    for (auto& [stream, list] : files)
        std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) { return a.right(8) < b.right(8); });
    return files;
}

std::optional<int64_t> ArchiveDayFiles::lastSampleOf(const std::byte* record) {
    try {
        const MiniseedRecordHeader h = MiniseedRecordHeader::read(std::span(record, kRecord));
        if (!h.isData())
            return std::nullopt;
        static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        const int64_t start = (h.start - epoch).total_microseconds();
        // The last of n samples lies n - 1 intervals after the first: 100 samples at 100 Hz end
        // 990000 µs after the start.
        return start + std::llround((h.sampleCount - 1) * 1e6 / h.sampleRate);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

uint64_t ArchiveDayFiles::firstAfter(const QString& dayFile, int64_t lastSample) const {
    const File file(root_ + '/' + dayFile);
    const uint64_t count = file.wholeSize() / kRecord;
    // Records in a day file follow in time: the first one past `lastSample` by bisection.
    uint64_t low = 0, high = count;
    std::array<std::byte, kRecord> record;
    // Records before low end at or before lastSample, and those from high on are taken to end
    // after it. With records ending at 10, 20, 30 and 40 and lastSample 20, the search tries
    // record 2, then 1, and returns offset 1024. A record that cannot be read or is no data record
    // counts as later, so the search goes on before it.
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        const auto last = file.readAt(mid * kRecord, record.data(), kRecord) ? lastSampleOf(record.data()) : std::nullopt;
        if (last && *last <= lastSample)
            low = mid + 1;
        else
            high = mid;
    }
    return low * kRecord;
}

std::vector<std::byte> ArchiveDayFiles::read(const QString& dayFile, uint64_t offset, size_t maxBytes) const {
    const File file(root_ + '/' + dayFile);
    const uint64_t size = file.wholeSize();
    if (offset >= size)
        return {};
    // Rounded down to whole records, so a maxBytes below one record gives nothing. The offset is
    // used as it is and should be a record's start, such as firstAfter() returns.
    std::vector<std::byte> bytes(std::min<uint64_t>(size - offset, maxBytes - maxBytes % kRecord));
    if (!file.readAt(offset, bytes.data(), bytes.size()))
        return {};
    return bytes;
}

uint64_t ArchiveDayFiles::size(const QString& dayFile) const { return File(root_ + '/' + dayFile).wholeSize(); }
