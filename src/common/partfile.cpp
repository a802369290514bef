#include "common/partfile.h"

#include "common/leftovers.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {
QString tr(const char* text) { return QCoreApplication::translate("PartFile", text); }

std::atomic<bool> syncOnCommit{true};

constexpr const char* kRecordingSuffix = ".rec.part";
// A random name that is taken already is tried again with another; this many times at most.
constexpr int kCreateAttempts = 8;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Removes the last character of `text`, both halves of a surrogate pair at once.
void chopCharacter(QString& text) {
    const int n = text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1;
    text.chop(n);
}
} // namespace

QString writeErrorText(const QFileDevice& file) {
    const int code = errno;
    const QString text = file.errorString();
    if (code != 0 && (text.isEmpty() || text == QLatin1String("Unknown error")))
        return qt_error_string(code);
    return text;
}

bool renameFile(const QString& from, const QString& to, bool replaceExisting, QString* error, bool* taken) {
    if (taken)
        *taken = false;
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    // One rename that replaces the old file at once: nobody sees neither of the two.
    if (replaceExisting) {
        if (::rename(source.constData(), target.constData()) == 0)
            return true;
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    // Without replacing, the check and the rename must be one step: another writer may take the
    // name at any moment.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == EOPNOTSUPP) {
        // A file system without that rename: a new link fails as well when the name is taken.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return true;
        }
        code = errno;
        if (code == EPERM || code == EOPNOTSUPP || code == ENOSYS) {
            // Nor links (FAT): the best left is to look first.
            if (QFileInfo::exists(to)) {
                code = EEXIST;
            } else if (::rename(source.constData(), target.constData()) == 0) {
                return true;
            } else {
                code = errno;
            }
        }
    }
    if (code == EEXIST || code == ENOTEMPTY) {
        if (taken)
            *taken = true;
        if (error)
            *error = tr("%1 exists already").arg(QDir::toNativeSeparators(to));
        return false;
    }
    if (error)
        *error = qt_error_string(code);
    return false;
}

void syncDirectory(const QString& directory) {
    if (!syncOnCommit.load())
        return;
    const int fd = ::open(encoded(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Some file systems cannot sync a directory (EINVAL); the file itself was synced already.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        LOG(WARNING) << "Unable to sync the directory " << directory.toStdString() << ": " << qt_error_string(errno).toStdString();
    ::close(fd);
}

bool syncFile(QFileDevice& file) {
    if (!file.flush())
        return false;
    return !syncOnCommit.load() || ::fsync(file.handle()) == 0 || errno == EINVAL;
}

QString numberedPath(const QString& path, int n) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    const int dot = name.lastIndexOf('.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    return info.dir().filePath(QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(extension));
}

void PartFile::setSyncOnCommit(bool sync) { syncOnCommit = sync; }

QString PartFile::partNameOf(const QString& finalName, const QString& tag, Leftover leftover) {
    const QString suffix = QLatin1Char('.') + tag + QLatin1String(leftover == Leftover::Recover ? kRecordingSuffix : kSuffix);
    QString name = finalName;
    // A recorder's name may fill a whole file name by itself: the temporary name gives way.
    while (!name.isEmpty() && encoded(name + suffix).size() > kMaxNameBytes)
        chopCharacter(name);
    return name + suffix;
}

std::optional<PartFile::PartName> PartFile::parsePartName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^(.+)\\.(\\d{1,10})-[0-9a-z]{6}(\\.rec)?\\.part$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    PartName part;
    part.finalName = match.captured(1);
    part.pid = match.captured(2).toLongLong();
    part.leftover = match.capturedLength(3) > 0 ? Leftover::Recover : Leftover::Remove;
    return part;
}

PartFile::PartFile(const QString& finalPath, size_t blockSize, Leftover leftover)
    : finalPath_(finalPath), blockSize_(blockSize), leftover_(leftover) {}

PartFile::~PartFile() {
    if (!committed_)
        discard();
}

bool PartFile::fail(const QString& reason) {
    error_ = reason;
    return false;
}

bool PartFile::open() {
    committed_ = false;
    written_ = 0;
    const QFileInfo final(finalPath_);
    if (final.isDir())
        return fail(tr("a directory has the file's name"));
    const QString directory = final.absolutePath();
    QDir().mkpath(directory);
    Leftovers::cleanOnce(directory);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        partPath_ = QDir(directory).filePath(partNameOf(final.fileName(), Leftovers::writerTag(), leftover_));
        part_.setFileName(partPath_);
        // Created here and nowhere else: another writer of the same final name has its own.
        if (part_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            created_ = true;
            // Held until the file is closed: a later run leaves a locked file alone.
            ::flock(part_.handle(), LOCK_EX | LOCK_NB);
            block_.clear();
            block_.reserve(blockSize_);
            return true;
        }
        if (!QFileInfo::exists(partPath_))
            break;
    }
    const QString reason = part_.errorString();
    partPath_.clear();
    return fail(reason);
}

bool PartFile::write(const byte_array& bytes) {
    return write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

bool PartFile::write(const char* data, qint64 size) {
    if (!part_.isOpen())
        return fail(tr("the file is not open"));
    if (size <= 0)
        return true;
    if (block_.size() + static_cast<size_t>(size) > blockSize_ && !flushBlock())
        return false;
    if (static_cast<size_t>(size) >= blockSize_)
        return writeThrough(data, size);
    block_.insert(block_.end(), data, data + size);
    return true;
}

bool PartFile::flushBlock() {
    const bool written = writeThrough(block_.data(), static_cast<qint64>(block_.size()));
    block_.clear();
    return written;
}

bool PartFile::writeThrough(const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = part_.write(data, size);
        if (written <= 0)
            return fail(writeErrorText(part_));
        data += written;
        size -= written;
        written_ += written;
    }
    return true;
}

bool PartFile::truncate(qint64 size) {
    if (!part_.isOpen())
        return fail(tr("the file is not open"));
    block_.clear();
    if (::ftruncate(part_.handle(), size) != 0)
        return fail(qt_error_string(errno));
    written_ = std::min(written_, size);
    return true;
}

bool PartFile::closeFile() {
    if (!part_.isOpen())
        return fail(tr("the file is not open"));
    error_.clear();
    bool ok = flushBlock();
    QString reason = error_;
    // The data reaches the disk before the name does: after a power cut the final name holds the
    // whole file, never an empty or short one.
    if (ok && syncOnCommit.load() && ::fsync(part_.handle()) != 0 && errno != EINVAL) {
        ok = false;
        reason = qt_error_string(errno);
    }
    part_.close();
    // close() keeps the error of a flush or close that failed.
    if (ok && part_.error() != QFileDevice::NoError) {
        ok = false;
        reason = part_.errorString();
    }
    return ok ? true : fail(reason);
}

bool PartFile::commit(bool replaceExisting) {
    if (!closeFile()) {
        const QString reason = error_;
        discard();
        return fail(reason);
    }
    QString reason;
    if (!renameFile(partPath_, finalPath_, replaceExisting, &reason)) {
        discard();
        return fail(reason);
    }
    committed_ = true;
    created_ = false;
    syncDirectory(QFileInfo(finalPath_).absolutePath());
    return true;
}

std::optional<QString> PartFile::commitNumbered(bool keepAfterCloseFailure) {
    if (!closeFile() && !keepAfterCloseFailure) {
        const QString reason = error_;
        discard();
        fail(reason);
        return std::nullopt;
    }
    const QString closeError = error_;
    // Far more than one folder of recordings ever has of one name.
    constexpr int kMaxNumber = 1000;
    for (int n = 1; n <= kMaxNumber; ++n) {
        const QString path = n == 1 ? finalPath_ : numberedPath(finalPath_, n);
        QString reason;
        bool taken = false;
        if (renameFile(partPath_, path, false, &reason, &taken)) {
            committed_ = true;
            created_ = false;
            syncDirectory(QFileInfo(path).absolutePath());
            error_ = closeError;
            return path;
        }
        if (!taken) {
            discard();
            fail(reason);
            return std::nullopt;
        }
    }
    discard();
    fail(tr("%1 and %2 numbered names exist already").arg(QDir::toNativeSeparators(finalPath_)).arg(kMaxNumber - 1));
    return std::nullopt;
}

void PartFile::discard() {
    block_.clear();
    if (part_.isOpen())
        part_.close();
    // Only a file this object made is removed.
    if (created_)
        QFile::remove(partPath_);
    created_ = false;
}

RecordingFile::~RecordingFile() { finish(); }

bool RecordingFile::start(const QString& finalPath) {
    finish();
    error_.clear();
    keptPath_.clear();
    failedPath_.clear();
    headerSize_ = 0;
    keptOfFailedWrite_ = 0;
    file_.emplace(finalPath, 0, PartFile::Leftover::Recover);
    if (file_->open())
        return true;
    error_ = file_->errorString();
    failedPath_ = finalPath;
    LOG(WARNING) << "Unable to write file " << finalPath.toStdString() << ": " << error_.toStdString();
    file_.reset();
    return false;
}

bool RecordingFile::writeHeader(const char* data, qint64 size) {
    if (!write(data, size))
        return false;
    headerSize_ = file_->writtenSize();
    return true;
}

bool RecordingFile::write(const char* data, qint64 size, qint64 unit) {
    if (!file_)
        return false;
    const qint64 before = file_->writtenSize();
    if (file_->write(data, size))
        return true;
    QString reason = file_->errorString();
    // A record cut short is no record: the file ends with the last whole one.
    const qint64 reached = file_->writtenSize() - before;
    keptOfFailedWrite_ = unit > 0 ? reached / unit * unit : 0;
    if (!file_->truncate(before + keptOfFailedWrite_)) {
        // Kept all the same (nothing written is thrown away), but not as whole records.
        reason += tr("; the partial record at its end could not be cut off: %1").arg(file_->errorString());
        keptOfFailedWrite_ = reached;
    }
    keepAfterFailure(reason);
    return false;
}

void RecordingFile::keepAfterFailure(const QString& reason) {
    error_ = reason;
    const QString finalPath = file_->finalPath();
    failedPath_ = finalPath;
    if (file_->writtenSize() <= headerSize_) {
        LOG(WARNING) << "Unable to write file " << finalPath.toStdString() << ": " << reason.toStdString();
        file_.reset(); // nothing but a header: removed
        return;
    }
    const qint64 kept = file_->writtenSize();
    if (const std::optional<QString> path = file_->commitNumbered(true)) {
        keptPath_ = *path;
        LOG(WARNING) << "Unable to write file " << path->toStdString() << ": " << reason.toStdString() << "; the file keeps the "
                     << kept << " bytes written before";
    } else {
        LOG(WARNING) << "Unable to write file " << finalPath.toStdString() << ": " << reason.toStdString()
                     << "; nor could it be closed: " << file_->errorString().toStdString();
    }
    file_.reset();
}

bool RecordingFile::finish() {
    if (!file_)
        return false;
    const QString finalPath = file_->finalPath();
    const std::optional<QString> path = file_->commitNumbered(true);
    if (!path) {
        error_ = file_->errorString();
        failedPath_ = finalPath;
        LOG(WARNING) << "Unable to write file " << finalPath.toStdString() << ": " << error_.toStdString();
        file_.reset();
        return false;
    }
    if (*path != finalPath)
        LOG(INFO) << finalPath.toStdString() << " exists already: the recording is saved as " << path->toStdString();
    const QString closeError = file_->errorString();
    file_.reset();
    if (!closeError.isEmpty()) {
        // Named all the same: what reached the disk is worth more than nothing.
        error_ = closeError;
        keptPath_ = *path;
        LOG(WARNING) << "Unable to write file " << path->toStdString() << ": " << closeError.toStdString() << "; the file keeps what reached the disk";
        return false;
    }
    return true;
}
