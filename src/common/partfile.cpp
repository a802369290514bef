#include "common/partfile.h"

#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {
QString tr(const char* text) { return QCoreApplication::translate("PartFile", text); }
} // namespace

QString writeErrorText(const QFileDevice& file) {
    const int code = errno;
    const QString text = file.errorString();
    if (code != 0 && (text.isEmpty() || text == QLatin1String("Unknown error")))
        return qt_error_string(code);
    return text;
}

bool renameFile(const QString& from, const QString& to, bool replaceExisting, QString* error) {
    if (!replaceExisting && QFileInfo::exists(to)) {
        if (error)
            *error = tr("%1 exists already").arg(QDir::toNativeSeparators(to));
        return false;
    }
    // One rename that replaces the old file at once: nobody sees neither of the two.
    std::error_code code;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()), code);
    if (code) {
        if (error)
            *error = QString::fromStdString(code.message());
        return false;
    }
    return true;
}

PartFile::PartFile(const QString& finalPath, size_t blockSize)
    : finalPath_(finalPath), part_(partPathOf(finalPath)), blockSize_(blockSize) {}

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
    if (QFileInfo(finalPath_).isDir())
        return fail(tr("a directory has the file's name"));
    QDir().mkpath(QFileInfo(finalPath_).absolutePath());
    if (!part_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(part_.errorString());
    created_ = true;
    block_.clear();
    block_.reserve(blockSize_);
    return true;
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
            return fail(part_.errorString());
        data += written;
        size -= written;
    }
    return true;
}

bool PartFile::commit(bool replaceExisting) {
    if (!part_.isOpen())
        return fail(tr("the file is not open"));
    if (!flushBlock()) {
        discard();
        return false;
    }
    part_.close();
    // close() keeps the error of a flush or close that failed.
    if (part_.error() != QFileDevice::NoError) {
        const QString reason = part_.errorString();
        discard();
        return fail(reason);
    }
    QString reason;
    if (!renameFile(part_.fileName(), finalPath_, replaceExisting, &reason)) {
        discard();
        return fail(reason);
    }
    committed_ = true;
    created_ = false;
    return true;
}

void PartFile::discard() {
    block_.clear();
    if (part_.isOpen())
        part_.close();
    // Only a file this object made is removed: another writer's may have the same name.
    if (created_)
        QFile::remove(part_.fileName());
    created_ = false;
}

RecordingFile::~RecordingFile() { finish(); }

bool RecordingFile::start(const QString& finalPath) {
    finish();
    error_.clear();
    current_ = true;
    file_.emplace(finalPath);
    if (file_->open())
        return true;
    fail();
    return false;
}

void RecordingFile::fail() {
    error_ = file_->errorString();
    LOG(WARNING) << "Unable to write file " << file_->finalPath().toStdString() << ": " << error_.toStdString();
    file_.reset(); // removes the partial file
}

bool RecordingFile::write(const char* data, qint64 size) {
    if (!file_)
        return false;
    if (file_->write(data, size))
        return true;
    fail();
    return false;
}

bool RecordingFile::finish() {
    const bool wasCurrent = std::exchange(current_, false);
    if (!wasCurrent || !file_)
        return false;
    if (!file_->commit(true)) {
        fail();
        return false;
    }
    file_.reset();
    return true;
}
