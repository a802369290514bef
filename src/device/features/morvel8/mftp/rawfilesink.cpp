/*
 * Writes download blocks to a part file and emits at most one outcome: fileDownloaded after a
 * successful commit, or downloadFailed through abort. process keeps the running total that finish
 * compares with the expected size, and ended_ turns later calls into no-ops.
 */
#include "device/features/morvel8/mftp/rawfilesink.h"

#include "common/errors.h"
#include "log.h"

#include <QDir>

RawFileSink::RawFileSink(const QString& path, uint64_t expectedSize, bool replaceExisting)
    : file_(path, kWriteBlock), replaceExisting_(replaceExisting), expectedSize_(expectedSize) {
    if (!file_.open())
        throwError<morvel_control_error>(tr("Unable to open file for writing: ") + path + ": " + file_.errorString());
    LOG(TRACE) << "RawFileSink created: " << path.toStdString();
}

RawFileSink::~RawFileSink() {
    LOG(TRACE) << "RawFileSink destroyed";
}

void RawFileSink::process(const byte_array& bytes) {
    LOG(TRACE) << bytes.size() << "," << total_ << "/" << expectedSize_;
    if (ended_)
        return;
    // A failed write throws with ended_ still false, so the caller can still abort and discard the
    // part file.
    if (!file_.write(bytes))
        throwError<morvel_control_error>(tr("Unable to write %1: %2").arg(QDir::toNativeSeparators(file_.partPath()), file_.errorString()));
    total_ += bytes.size();
    reportProgress(total_, expectedSize_);
}

void RawFileSink::finish() {
    if (ended_)
        return;
    reportFinalProgress(total_, expectedSize_);
    // The end mark alone does not make a file whole: the recorder may end a file early.
    if (total_ < expectedSize_) {
        abort(tr("short file: %1 of %2 bytes received").arg(total_).arg(expectedSize_));
        return;
    }
    // ended_ must still be false here, or abort would return without discarding the file or
    // emitting downloadFailed.
    if (!file_.commit(replaceExisting_)) {
        abort(file_.errorString());
        return;
    }
    ended_ = true;
    LOG(INFO) << "Downloaded: " << file_.finalPath().toStdString();
    Q_EMIT fileDownloaded();
}

void RawFileSink::abort(const QString& reason) {
    if (ended_)
        return;
    // Set before the signal, so a slot that calls back into the sink returns at once.
    ended_ = true;
    file_.discard();
    LOG(WARNING) << "Download of " << file_.finalPath().toStdString() << " failed: " << reason.toStdString();
    Q_EMIT downloadFailed(reason);
}
