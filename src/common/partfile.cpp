#include "common/partfile.h"

#include "log.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

PartFile::~PartFile() { commit(); }

bool PartFile::open(const QString& finalPath) {
    commit();
    finalPath_ = finalPath;
    failed_ = false;
    error_.clear();
    // Nothing could take the final name: refuse now rather than after the whole recording.
    if (QFileInfo(finalPath).isDir()) {
        error_ = QStringLiteral("A directory has the file's name");
        return false;
    }
    file_.setFileName(finalPath + kSuffix);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    error_ = file_.errorString();
    return false;
}

void PartFile::fail(const QString& reason) {
    if (!failed_)
        LOG(WARNING) << "Unable to write file " << finalPath_.toStdString() << ": " << reason.toStdString();
    failed_ = true;
    error_ = reason;
}

bool PartFile::write(const char* data, qint64 size) {
    if (!file_.isOpen() || failed_)
        return false;
    if (file_.write(data, size) != size) {
        fail(file_.errorString());
        return false;
    }
    return true;
}

bool PartFile::flush() {
    if (!file_.isOpen() || failed_)
        return false;
    if (!file_.flush()) {
        fail(file_.errorString());
        return false;
    }
    return true;
}

bool PartFile::commit() {
    if (!file_.isOpen())
        return false;
    if (!failed_ && !file_.flush())
        fail(file_.errorString());
    file_.close();
    if (!failed_ && file_.error() != QFileDevice::NoError)
        fail(file_.errorString());
    const QString partPath = file_.fileName();
    if (failed_) {
        QFile::remove(partPath);
        return false;
    }
    // rename() replaces an existing file of the final name in one step, as truncating it would.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(finalPath_).constData()) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        QFile::remove(partPath);
        return false;
    }
    return true;
}
