/*
 * Cleans up what interrupted runs left in a directory, and provides staging folders that later
 * runs can recognise. Names carry the writer's process id, and a live writer is known by that
 * process or by a lock on the file. clean() goes through a directory's entries, asks WriterCheck
 * about each one that matches, then removes it or keeps it as a recording. StagingDirectory cleans
 * its parent first, then makes a folder tagged by writerTag and holds its lock until it is
 * destroyed.
 */
#include "common/leftovers.h"

#include "common/partfile.h"
#include "log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Whether the writer that named a file is still at work: its process runs, or another holds the
// file's lock. A file whose lock cannot be asked about is left alone unless its process is gone.
class WriterCheck {
public:
    WriterCheck(const QString& path, qint64 pid, bool directory) {
        // An id outside pid_t's positive range counts as a live writer: kill() would take 0 or a
        // negative number as a process group.
        if (pid <= 0 || pid > INT_MAX || processRuns(static_cast<pid_t>(pid)))
            return;
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
        if (fd_ < 0)
            return;
        // Only a lock held elsewhere stops here. When flock fails for another reason, the process
        // being gone is enough.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return;
        abandoned_ = true;
    }
    ~WriterCheck() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterCheck(const WriterCheck&) = delete;
    WriterCheck& operator=(const WriterCheck&) = delete;

    // True while the lock is held by this check: nobody starts writing it meanwhile.
    bool abandoned() const { return abandoned_; }

private:
    // Signal 0 only tests for the process; EPERM means that it exists but belongs to someone else.
    static bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

    int fd_ = -1;
    bool abandoned_ = false;
};

// The part after the prefix has the form writerTag() gives: the process id, a dash and six
// characters. Ten digits always fit the qint64 they are read into.
const QRegularExpression& stagingPattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.converting-(\\d{1,10})-[0-9a-z]{6}$"));
    return pattern;
}

// Tries the final name, then the same name numbered 2 to 1000, and never replaces an existing
// file. Only a taken name leads to the next number; another error ends the attempt, and the file
// stays under its part name.
bool recoverRecording(const QDir& dir, const QString& partName, const QString& finalName) {
    const QString from = dir.filePath(partName);
    constexpr int kMaxNumber = 1000;
    for (int n = 1; n <= kMaxNumber; ++n) {
        const QString to = n == 1 ? dir.filePath(finalName) : numberedPath(dir.filePath(finalName), n);
        QString error;
        bool taken = false;
        if (renameFile(from, to, false, &error, &taken)) {
            LOG(WARNING) << "A recording left by an interrupted run is kept as " << to.toStdString();
            return true;
        }
        if (!taken) {
            LOG(WARNING) << "Unable to keep the recording left by an interrupted run, " << from.toStdString() << ": " << error.toStdString();
            return false;
        }
    }
    return false;
}

} // namespace

QString Leftovers::writerTag() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString random;
    for (int i = 0; i < 6; ++i)
        random += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
    return QStringLiteral("%1-%2").arg(::getpid()).arg(random);
}

void Leftovers::cleanOnce(const QString& directory) {
    static QMutex lock;
    static QSet<QString> cleaned;
    const QString key = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    {
        QMutexLocker locker(&lock);
        if (cleaned.contains(key))
            return;
        // Marked before the cleaning starts, so a second caller returns at once, perhaps while the
        // first is still at work. The mutex is not held during the slow part.
        cleaned.insert(key);
    }
    clean(key);
}

int Leftovers::clean(const QString& directory) {
    const QDir dir(directory);
    int handled = 0;
    // Hidden is needed because staging folders begin with a dot.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        const QString name = entry.fileName();
        if (entry.isDir()) {
            const QRegularExpressionMatch match = stagingPattern().match(name);
            if (!match.hasMatch())
                continue;
            // Lives until the end of this pass of the loop, so the lock is still held while the
            // folder is removed.
            const WriterCheck writer(entry.filePath(), match.captured(1).toLongLong(), true);
            if (!writer.abandoned())
                continue;
            if (QDir(entry.filePath()).removeRecursively()) {
                LOG(INFO) << "Removed what an interrupted run left: " << entry.filePath().toStdString();
                ++handled;
            }
            continue;
        }
        const std::optional<PartFile::PartName> part = PartFile::parsePartName(name);
        if (!part)
            continue;
        const WriterCheck writer(entry.filePath(), part->pid, false);
        if (!writer.abandoned())
            continue;
        // A recording worth keeping is renamed; any other part file is deleted. Only successes are
        // counted.
        if (part->leftover == PartFile::Leftover::Recover) {
            if (recoverRecording(dir, name, part->finalName))
                ++handled;
        } else if (QFile::remove(entry.filePath())) {
            LOG(INFO) << "Removed what an interrupted run left: " << entry.filePath().toStdString();
            ++handled;
        }
    }
    return handled;
}

StagingDirectory::StagingDirectory(const QString& parent) {
    QDir().mkpath(parent);
    Leftovers::cleanOnce(parent);
    constexpr int kAttempts = 8;
    // Only a name that is already taken leads to another try, with a new random tag; other errors
    // end the loop with error_ set.
    for (int attempt = 0; attempt < kAttempts && fd_ < 0; ++attempt) {
        const QString path = QDir(parent).filePath(QLatin1String(kPrefix) + Leftovers::writerTag());
        const QByteArray encoded = QFile::encodeName(path);
        // mkdir fails when the name is taken: the folder is this object's alone.
        if (::mkdir(encoded.constData(), 0700) != 0) {
            error_ = qt_error_string(errno);
            if (errno == EEXIST)
                continue;
            break;
        }
        // The lock belongs to this descriptor, so it must stay open as long as the folder is in
        // use. Until the lock is taken, the running process id in the name already protects the
        // folder.
        fd_ = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = qt_error_string(errno);
            ::rmdir(encoded.constData());
            break;
        }
        ::flock(fd_, LOCK_EX | LOCK_NB);
        path_ = path;
        error_.clear();
    }
}

StagingDirectory::~StagingDirectory() {
    if (fd_ < 0)
        return;
    // Removed before the descriptor closes, so the lock covers the folder until it is gone.
    QDir(path_).removeRecursively();
    ::close(fd_);
}
