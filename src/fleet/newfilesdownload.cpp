#include "fleet/newfilesdownload.h"

#include "common/errors.h"
#include "common/safefilename.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/genericfiledatasink.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <deque>

namespace {

QString translated(const char* text, const char* disambiguation = nullptr, int n = -1) {
    return QCoreApplication::translate("NewFilesDownload", text, disambiguation, n);
}

class NewFilesDownloadJob : public RecorderJob {
public:
    NewFilesDownloadJob(const Device::Ptr& device, QString folder, DownloadFormat format, DownloadMarks::Ptr marks)
        : RecorderJob(device), files_(device->featureAs<FilesystemFeature>("filesystem")), folder_(std::move(folder)), format_(format),
          marks_(std::move(marks)), mark_(marks_->newest(device->serial())),
          names_(std::make_shared<DownloadNames>(ExistingFiles::Skip)) {
        connect(files_.get(), &FilesystemFeature::directoryListed, this, [this](const QString& path, const QList<FilesystemEntry>& list) {
            if (!listing_.isEmpty() && path == listing_)
                listed(list);
        });
        connect(files_.get(), &FilesystemFeature::directoryListingFailed, this,
                [this](const QString& path, const QString& reason) {
                    if (listing_.isEmpty() || path != listing_)
                        return;
                    listingFailed(reason);
                });
    }

    void start() override {
        queue_.push_back({QStringLiteral("/"), 0});
        listNext();
    }

    void cancel() override {
        cancelled_ = true;
        if (sink_)
            sink_->cancel(); // the transfer closes its stream and aborts the sink, which says so
        else
            Q_EMIT ended(BatchOutcome::Cancelled, translated("cancelled"), {});
    }

private:
    struct Directory {
        QString path;
        int depth = 0;
    };
    struct File {
        QString path;
        quint64 size = 0;
    };

    void listNext() {
        if (cancelled_)
            return;
        while (!queue_.empty()) {
            const Directory next = queue_.front();
            queue_.pop_front();
            if (visited_.contains(QDir::cleanPath(next.path)))
                continue;
            visited_.insert(QDir::cleanPath(next.path));
            if (next.depth >= NewFilesDownloadAction::kMaxDepth || visited_.size() > NewFilesDownloadAction::kMostDirectories) {
                failures_ << translated("%1: more folders or deeper than a card holds; not listed").arg(next.path);
                continue;
            }
            listing_ = next.path;
            listingDepth_ = next.depth;
            files_->requestFilelist(next.path);
            return;
        }
        listing_.clear();
        startDownloads();
    }

    void listed(const QList<FilesystemEntry>& entries) {
        if (listing_.isEmpty())
            return;
        Q_EMIT bytes(0, 0); // a sign of life while the card is listed
        for (const FilesystemEntry& entry : entries) {
            const QString path = FileTransferPlan::childPath(listing_, entry.name);
            if (const QString refused = FileTransferPlan::refusedName(entry.name); !refused.isEmpty()) {
                failures_ << translated("%1: an entry named '%2' is left out: %3").arg(listing_, entry.name, refused);
                continue;
            }
            if (entry.isDirectory)
                queue_.push_back({path, listingDepth_ + 1});
            else if (listingDepth_ == 0)
                topLevel_ << entry.name;
            else if (DownloadMarks::isAfter(path, mark_))
                pending_.push_back({path, entry.size});
        }
        listNext();
    }

    void listingFailed(const QString& reason) {
        if (listing_ == QLatin1String("/")) {
            Q_EMIT ended(BatchOutcome::Failed, translated("listing the card failed: %1").arg(reason), {});
            return;
        }
        failures_ << translated("%1: not listed: %2").arg(listing_, reason);
        listNext();
    }

    void startDownloads() {
        std::sort(pending_.begin(), pending_.end(), [](const File& a, const File& b) { return DownloadMarks::isAfter(b.path, a.path); });
        for (const File& file : pending_)
            total_ += qint64(file.size);
        newest_ = pending_.empty() ? QString() : pending_.back().path;
        Q_EMIT bytes(0, total_);
        next();
    }

    void next() {
        sink_.reset();
        if (cancelled_) {
            Q_EMIT ended(BatchOutcome::Cancelled, translated("cancelled after %n file(s)", nullptr, saved_), details());
            return;
        }
        if (pending_.empty()) {
            finish();
            return;
        }
        current_ = pending_.front();
        pending_.pop_front();
        const QString relativeDirectory = current_.path.section('/', 1, -2);
        const QString directory = QDir(folder_).filePath(relativeDirectory);
        const QString name = FileTransferPlan::fileNameOf(current_.path);
        const FileTransferPlan plan = FileTransferPlan::choose(format_, name, device()->type(), device()->serial(), false);
        if (plan.kind == FileTransferPlan::Kind::Raw) {
            const QString present = DownloadNames::existingName(directory, plan.localFileName);
            if (!present.isEmpty()) {
                const qint64 size = QFileInfo(QDir(directory).filePath(present)).size();
                if (size >= 0 && quint64(size) == current_.size)
                    ++kept_;
                else
                    failures_ << translated("%1: another %2 is in %3 already; not replaced").arg(current_.path, present, directory);
                fileEnded();
                return;
            }
        }
        if (!QDir().mkpath(directory)) {
            failures_ << translated("%1: the folder %2 cannot be made").arg(current_.path, directory);
            fileEnded();
            return;
        }
        try {
            sink_ = plan.createSink(directory, current_.size, device(), names_, false);
        } catch (const morvel_control_error& e) {
            failures_ << QStringLiteral("%1: %2").arg(current_.path, QString::fromUtf8(e.what()));
            fileEnded();
            return;
        }
        FileDataSink* sink = sink_.get();
        connect(sink, &FileDataSink::progress, this, [this, sink](quint64 received, quint64) {
            if (sink == sink_.get())
                Q_EMIT bytes(done_ + qint64(qMin<quint64>(received, current_.size)), total_);
        });
        connect(sink, &FileDataSink::fileDownloaded, this, [this, sink] {
            if (sink != sink_.get())
                return;
            ++saved_;
            fileEnded();
        });
        connect(sink, &FileDataSink::downloadFailed, this, [this, sink](const QString& reason) {
            if (sink != sink_.get())
                return;
            if (!cancelled_)
                failures_ << QStringLiteral("%1: %2").arg(current_.path, reason.isEmpty() ? translated("failed") : reason);
            fileEnded();
        });
        files_->requestFile(current_.path, sink_, 0, current_.size);
    }

    void fileEnded() {
        done_ += qint64(current_.size);
        Q_EMIT bytes(done_, total_);
        // The next file starts on the next pass, after the sink's own signals.
        QMetaObject::invokeMethod(this, [this] { next(); }, Qt::QueuedConnection);
    }

    QStringList details() const {
        QStringList lines = failures_;
        if (!topLevel_.isEmpty())
            lines << translated("left out, not recordings: %1").arg(topLevel_.join(QStringLiteral(", ")));
        return lines;
    }

    void finish() {
        const QString where = QDir::toNativeSeparators(folder_);
        if (!failures_.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Failed,
                         translated("%1 failed, %2 saved into %3; the next download fetches them again")
                             .arg(translated("%n file(s)", nullptr, int(failures_.size())))
                             .arg(saved_ + kept_)
                             .arg(where),
                         details());
            return;
        }
        if (saved_ + kept_ == 0) {
            Q_EMIT ended(BatchOutcome::NoChange, mark_.isEmpty() ? translated("no recordings on the card") : translated("no new files since %1").arg(mark_),
                         details());
            return;
        }
        marks_->advance(device()->serial(), newest_);
        Q_EMIT ended(BatchOutcome::Done, translated("%n new file(s) into %1", nullptr, saved_ + kept_).arg(where), details());
    }

    const std::shared_ptr<FilesystemFeature> files_;
    const QString folder_;
    const DownloadFormat format_;
    const DownloadMarks::Ptr marks_;
    const QString mark_;
    const DownloadNames::Ptr names_;
    std::deque<Directory> queue_;
    QSet<QString> visited_;
    QString listing_;
    int listingDepth_ = 0;
    std::deque<File> pending_;
    QStringList topLevel_;
    QStringList failures_;
    QString newest_;
    File current_;
    FileDataSink::Ptr sink_;
    qint64 total_ = 0;
    qint64 done_ = 0;
    int saved_ = 0;
    int kept_ = 0;
    bool cancelled_ = false;
};

} // namespace

QString NewFilesDownloadAction::title() const { return translated("Download new files"); }
QString NewFilesDownloadAction::doneWord() const { return translated("downloaded"); }

QString NewFilesDownloadAction::notApplicable(const Device& device) const {
    return device.featureAs<FilesystemFeature>("filesystem") ? QString() : translated("not applicable: this recorder offers no file system");
}

QString NewFilesDownloadAction::folderName(const Device& device, FolderNaming naming) {
    const QString serial = QString::number(device.serial(), 16).rightJustified(8, '0').toUpper();
    const QString name = safeFileNamePart(device.name().trimmed());
    return naming == FolderNaming::NameAndSerial && !name.isEmpty() ? name + '_' + serial : serial;
}

std::unique_ptr<RecorderJob> NewFilesDownloadAction::createJob(const Device::Ptr& device) {
    return std::make_unique<NewFilesDownloadJob>(device, QDir(targetDirectory_).filePath(folderName(*device, naming_)), format_, marks_);
}
