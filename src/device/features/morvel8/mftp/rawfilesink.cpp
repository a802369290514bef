#include "device/features/morvel8/mftp/rawfilesink.h"

#include "common/errors.h"
#include "log.h"

#include <QDir>
#include <QFileInfo>

RawFileSink::RawFileSink(const QString& path, int expectedSize) : file_(path), expectedSize_(expectedSize) {
    QFileInfo(path).dir().mkpath(QStringLiteral("."));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwError<morvel_control_error>(tr("Unable to open file for writing: ") + path);
    LOG(TRACE) << "RawFileSink created: " << path.toStdString();
}

RawFileSink::~RawFileSink() {
    LOG(TRACE) << "RawFileSink destroyed";
}

void RawFileSink::process(const byte_array& bytes) {
    LOG(TRACE) << bytes.size() << "," << total_ << "/" << expectedSize_;
    file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    total_ += static_cast<int64_t>(bytes.size());
    Q_EMIT progress(static_cast<int>(total_), expectedSize_);
}

void RawFileSink::finish() {
    file_.close();
    Q_EMIT fileDownloaded();
}
