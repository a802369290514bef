/*
 * Takes the planned files one at a time through a sink each: fetchNext() creates the sink,
 * connects its signals and issues the request, then returns. The sink's end signal leads to
 * ended(), which reports the file and posts the next fetchNext(). next_ is advanced as a file
 * begins, so the file under way is next_ - 1, and sink_ tells whether a transfer is running. Both
 * steer what cancel() does and which signals are heeded.
 */
#include "device/features/common/downloadfetcher.h"

#include "common/errors.h"
#include "device/features/common/genericfiledatasink.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("DownloadFetcher", text); }

} // namespace

DownloadFetcher::DownloadFetcher(std::shared_ptr<FilesystemFeature> feature, std::vector<PlannedDownload> files, DownloadNames::Ptr names,
                                 Issue issue)
    : feature_(std::move(feature)), files_(std::move(files)), names_(std::move(names)),
      issue_(issue ? std::move(issue) : Issue([](const std::function<void()>& request) { request(); })) {
    // Needed for fileEnded() to be delivered through queued connections.
    qRegisterMetaType<DownloadFetcher::Ended>("DownloadFetcher::Ended");
    for (const PlannedDownload& file : files_)
        total_ += qint64(file.entry.size);
}

DownloadFetcher::~DownloadFetcher() {
    // The transfer ends on the recorder and its unfinished file goes.
    if (sink_)
        sink_->cancel();
}

void DownloadFetcher::start() { fetchNext(); }

void DownloadFetcher::cancel() {
    if (finished_ || cancelled_)
        return;
    cancelled_ = true;
    // The transfer's end ends the fetch; between files it ends on the next pass.
    if (sink_)
        sink_->cancel();
    else
        QMetaObject::invokeMethod(this, [this] { fetchNext(); }, Qt::QueuedConnection);
}

void DownloadFetcher::fetchNext() {
    // Passes are posted by both ended() and cancel(). When a slot of fileEnded() cancels, two are
    // waiting: the first emits finished() and the second must stop here.
    if (finished_)
        return;
    while (next_ < int(files_.size()) && !cancelled_) {
        const PlannedDownload& file = files_[size_t(next_++)];
        Q_EMIT fileStarted(next_ - 1);
        try {
            if (!QDir().mkpath(file.directory))
                throwError<morvel_control_error>(translated("Unable to create the directory %1").arg(QDir::toNativeSeparators(file.directory)));
            sink_ = file.plan.createSink(file.directory, file.entry.size, feature_->device(), names_, file.replace);
        } catch (const morvel_control_error& e) {
            LOG(WARNING) << "Unable to download " << file.entry.path.toStdString() << ": " << e.what();
            // A file that could not be started counts with its whole listed size, so the progress
            // still reaches the total.
            done_ += qint64(file.entry.size);
            Q_EMIT fileEnded(next_ - 1, {Ended::How::Failed, {}, {}, QString::fromUtf8(e.what())});
            Q_EMIT progress(done_, total_);
            continue;
        }
        // Kept only to be compared with sink_: a signal queued by an earlier sink can arrive after
        // the next file has begun and must not count for it. The amount is capped at the listed
        // size: after a file of 100 bytes, 60 received of one listed with 50 gives 150, not 160.
        const FileDataSink* sink = sink_.get();
        connect(sink, &FileDataSink::progress, this, [this, sink](quint64 received, quint64) {
            if (sink == sink_.get())
                Q_EMIT progress(done_ + qint64(qMin<quint64>(received, files_[size_t(next_ - 1)].entry.size)), total_);
        });
        connect(sink, &FileDataSink::fileDownloaded, this, [this, sink] {
            if (sink != sink_.get())
                return;
            Ended how{Ended::How::Written, {}, {}, {}};
            // A converting sink alone knows which files it wrote; for other sinks the planned
            // local name is the one.
            if (const auto converted = std::dynamic_pointer_cast<GenericFileDataSink>(sink_)) {
                how.written = converted->writtenFiles();
                how.skipped = converted->skippedFiles();
                // Every file of the recording was there already and kept: nothing was written.
                if (how.written.isEmpty() && !how.skipped.isEmpty())
                    how.how = Ended::How::Skipped;
            } else {
                const PlannedDownload& file = files_[size_t(next_ - 1)];
                how.written << QDir(file.directory).filePath(file.plan.localFileName);
            }
            ended(how);
        });
        connect(sink, &FileDataSink::downloadFailed, this, [this, sink](const QString& reason) {
            if (sink != sink_.get())
                return;
            ended({cancelled_ ? Ended::How::Cancelled : Ended::How::Failed, {}, {}, reason.isEmpty() ? translated("failed") : reason});
        });
        const QString path = file.entry.path;
        const quint64 size = file.entry.size;
        // The request holds the sink itself, as an Issue may run it later, when sink_ has moved
        // on. It reaches feature_ through this object, so it must run while the fetcher exists.
        const FileDataSink::Ptr held = sink_;
        issue_([this, path, held, size] { feature_->requestFile(path, held, 0, size); });
        return;
    }
    finished_ = true;
    Q_EMIT finished();
}

void DownloadFetcher::ended(Ended how) {
    // Dropped before the signals go out, so that a slot sees no file under way and later signals
    // of this sink are ignored.
    sink_.reset();
    done_ += qint64(files_[size_t(next_ - 1)].entry.size);
    Q_EMIT fileEnded(next_ - 1, how);
    Q_EMIT progress(done_, total_);
    // The next file starts on the next pass, after the sink's own signals.
    QMetaObject::invokeMethod(this, [this] { fetchNext(); }, Qt::QueuedConnection);
}
