/*
 * Fetches a recorder's new recordings into a local folder, then moves that folder's mark. The job
 * runs as a chain of answered requests: listNext walks the card one directory at a time,
 * startDownloads sorts and plans what lies after the mark, the fetcher copies it, and startRecheck
 * lists the source folders again before finish settles the outcome. listed and listingFailed serve
 * both listing phases and tell them apart by rechecking_. A line in failures_ from any step makes
 * finish end as failed with the mark unmoved.
 */
#include "fleet/newfilesdownload.h"

#include "common/errors.h"
#include "common/safefilename.h"
#include "device/features/common/downloaddiscovery.h"
#include "device/features/common/downloadfetcher.h"
#include "device/features/common/downloadplan.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/genericfiledatasink.h"
#include "log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <deque>
#include <optional>

namespace {

// The context string is the key the translations are looked up by. With n left at -1 Qt does not
// replace %n.
QString translated(const char* text, const char* disambiguation = nullptr, int n = -1) {
    return QCoreApplication::translate("NewFilesDownload", text, disambiguation, n);
}

class NewFilesDownloadJob : public RecorderJob {
public:
    // Needs a device with the filesystem feature, which notApplicable tests for. The mark is read
    // here, at creation and not at start; with `everything` it is empty, and isAfter then lets
    // every path through.
    NewFilesDownloadJob(const Device::Ptr& device, QString folder, DownloadFormat format, DownloadMarks::Ptr marks, bool everything)
        : RecorderJob(device), files_(device->featureAs<FilesystemFeature>("filesystem")), folder_(std::move(folder)), format_(format),
          marks_(std::move(marks)), mark_(everything ? QString() : marks_->newest(device->serial(), folder_)),
          names_(std::make_shared<DownloadNames>(ExistingFiles::Skip)) {
        // The signal names a path, not who asked for it, so listings other than the one awaited in
        // listing_ are passed over.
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
        // The walk begins with the root at depth 0, which puts files directly in it at depth 1;
        // listNext relies on that to tell them from recordings.
        discovery_.emplace(std::deque<DownloadDiscovery::Entry>{{QStringLiteral("/"), 0, true, 0}}, NewFilesDownloadAction::kMostDirectories);
        listNext();
    }

    void cancel() override {
        // Set before anything else, because the handlers that run later read it: listNext stops
        // the walk, the fetcher's finished handler ends as cancelled, and recheckNext stops
        // between two listings.
        cancelled_ = true;
        if (fetcher_)
            fetcher_->cancel(); // the transfer closes its stream and aborts the sink, which says so
        else
            Q_EMIT ended(BatchOutcome::Cancelled, translated("cancelled"), {});
    }

private:
    struct File {
        QString path;
        quint64 size = 0;
    };

    void listNext() {
        if (cancelled_)
            return;
        // One directory is asked for at a time; its answer comes back through listed or
        // listingFailed, which call this again until none is left.
        if (const std::optional<DownloadDiscovery::Entry> next = discovery_->nextDirectory()) {
            listing_ = next->path;
            files_->requestFilelist(next->path);
            return;
        }
        listing_.clear();
        // What could not be looked at counts as a failure, so finish leaves the mark alone.
        // Otherwise the mark could pass recordings in a folder that was not listed.
        for (const DownloadDiscovery::LeftOut& left : discovery_->leftOut()) {
            switch (left.why) {
            case DownloadDiscovery::LeftOut::Why::RefusedName:
                failures_ << translated("%1: an entry named '%2' is left out: %3").arg(left.directory, left.name, left.reason);
                break;
            case DownloadDiscovery::LeftOut::Why::NotListed:
                failures_ << translated("%1: not listed: %2").arg(left.directory, left.reason);
                break;
            case DownloadDiscovery::LeftOut::Why::TooDeep:
            case DownloadDiscovery::LeftOut::Why::TooManyDirectories:
                failures_ << translated("%1: more folders or deeper than a card holds; not listed").arg(left.directory);
                break;
            }
        }
        // Files at the top of the card are not recordings.
        for (const DownloadDiscovery::Entry& file : discovery_->files()) {
            // For example, with the mark at "/2027-1-9/x" the file "/2027-1-10/x" is taken and
            // "/2027-1-8/x" is not, while "/x" goes to topLevel_ whatever the mark.
            if (file.depth <= 1)
                topLevel_ << FileTransferPlan::fileNameOf(file.path);
            else if (DownloadMarks::isAfter(file.path, mark_))
                pending_.push_back({file.path, file.size});
        }
        startDownloads();
    }

    void listed(const QList<FilesystemEntry>& entries) {
        if (listing_.isEmpty())
            return;
        if (rechecking_) {
            rechecked(entries);
            return;
        }
        Q_EMIT bytes(0, 0); // a sign of life while the card is listed
        discovery_->listed(entries);
        listNext();
    }

    void listingFailed(const QString& reason) {
        // In the second phase the folder's fetched files are flagged and the recheck goes on with
        // the next folder; discovery_ is no longer involved.
        if (rechecking_) {
            // Not known to be complete: kept, and fetched again next time.
            for (Fetched& file : fetched_)
                if (directoryOf(file.file.path) == listing_)
                    file.growing = true;
            recheckNext();
            return;
        }
        // Without the root there is nothing to walk, so the job ends here. A deeper folder that
        // fails is noted, and the walk continues with the others.
        if (listing_ == QLatin1String("/")) {
            Q_EMIT ended(BatchOutcome::Failed, translated("listing the card failed: %1").arg(reason), {});
            return;
        }
        discovery_->notListed(reason);
        listNext();
    }

    void startDownloads() {
        // Ascending in the marks' own order, so the last element is the newest and finish can look
        // for the last file before a given one.
        std::sort(pending_.begin(), pending_.end(), [](const File& a, const File& b) { return DownloadMarks::isAfter(b.path, a.path); });
        for (const File& file : pending_)
            total_ += qint64(file.size);
        newest_ = pending_.empty() ? QString() : pending_.back().path;
        sorted_.assign(pending_.begin(), pending_.end());
        // The recorder's folders are kept below the recorder's own folder. A raw file there
        // already with the recorder's size is kept; another of its name is never replaced.
        std::vector<DownloadDiscovery::Entry> found;
        for (const File& file : pending_)
            found.push_back({file.path, file.size, false, 0});
        std::vector<PlannedDownload> fetched;
        for (const PlannedDownload& planned : downloadplan::make(found, format_, device()->type(), device()->serial(), false, folder_, true)) {
            // Files already present do not reach the fetcher. One of equal size counts as kept;
            // one of another size becomes a failure, which holds the mark back for the whole
            // download.
            if (const QString present = downloadplan::existingName(planned); !present.isEmpty()) {
                const qint64 size = QFileInfo(QDir(planned.directory).filePath(present)).size();
                if (size >= 0 && quint64(size) == planned.entry.size)
                    ++kept_;
                else
                    failures_ << translated("%1: another %2 is in %3 already; not replaced").arg(planned.entry.path, present, planned.directory);
                // Kept and refused files count as done in the progress: with 300 bytes in total
                // and 100 of them present, it starts at 100 of 300 and the fetcher's own count is
                // added to that.
                checked_ += qint64(planned.entry.size);
                continue;
            }
            fetched.push_back(planned);
        }
        Q_EMIT bytes(checked_, total_);
        // Made and started even when nothing is left to fetch: the job goes on from the fetcher's
        // finished signal.
        fetcher_ = std::make_unique<DownloadFetcher>(files_, std::move(fetched), names_);
        DownloadFetcher* fetcher = fetcher_.get();
        connect(fetcher, &DownloadFetcher::progress, this, [this](qint64 done, qint64) { Q_EMIT bytes(checked_ + done, total_); });
        connect(fetcher, &DownloadFetcher::fileEnded, this, [this, fetcher](int index, const DownloadFetcher::Ended& end) {
            // The index counts in the fetcher's list, not in pending_, from which present files
            // were taken out: if the first of two files was kept, index 0 is the second.
            const PlannedDownload& file = fetcher->files()[size_t(index)];
            switch (end.how) {
            case DownloadFetcher::Ended::How::Written:
            case DownloadFetcher::Ended::How::Skipped:
                ++saved_;
                fetched_.push_back({{file.entry.path, file.entry.size}, end.written});
                break;
            case DownloadFetcher::Ended::How::Failed:
                failures_ << QStringLiteral("%1: %2").arg(file.entry.path, end.reason);
                break;
            // Adds no failure line; the finished handler reports the cancellation for the job as a
            // whole.
            case DownloadFetcher::Ended::How::Cancelled:
                break;
            }
        });
        connect(fetcher, &DownloadFetcher::finished, this, [this] {
            if (cancelled_)
                Q_EMIT ended(BatchOutcome::Cancelled, translated("cancelled after %n file(s)", nullptr, saved_), details());
            else
                startRecheck();
        });
        fetcher->start();
    }

    // "/a/b" gives "/a", and "/b" gives "/" instead of an empty string, which in listing_ would
    // mean that no listing is awaited.
    static QString directoryOf(const QString& path) {
        const QString directory = path.left(path.lastIndexOf('/'));
        return directory.isEmpty() ? QStringLiteral("/") : directory;
    }

    // The folders of the files fetched are listed again: a file larger now was still being written.
    void startRecheck() {
        // From here on listed and listingFailed take their recheck branches, so this must be set
        // before the first request.
        rechecking_ = true;
        for (const Fetched& file : fetched_)
            if (!recheck_.contains(directoryOf(file.file.path)))
                recheck_ << directoryOf(file.file.path);
        recheckNext();
    }

    void recheckNext() {
        // A cancelled job ends without reaching finish, so its mark does not move and a later
        // download sees the same files as new.
        if (cancelled_) {
            Q_EMIT ended(BatchOutcome::Cancelled, translated("cancelled after %n file(s)", nullptr, saved_), details());
            return;
        }
        if (recheck_.isEmpty()) {
            listing_.clear();
            finish();
            return;
        }
        listing_ = recheck_.takeFirst();
        files_->requestFilelist(listing_);
    }

    void rechecked(const QList<FilesystemEntry>& entries) {
        Q_EMIT bytes(total_, total_); // a sign of life
        // Any difference in size counts: a file fetched at 500 bytes and now listed at 520 is
        // flagged. A file no longer listed matches no entry and stays unflagged.
        for (const FilesystemEntry& entry : entries)
            for (Fetched& file : fetched_)
                if (!entry.isDirectory && file.file.path == FileTransferPlan::childPath(listing_, entry.name) && entry.size != file.file.size)
                    file.growing = true;
        recheckNext();
    }

    QStringList details() const {
        QStringList lines = failures_;
        if (!topLevel_.isEmpty())
            lines << translated("left out, not recordings: %1").arg(topLevel_.join(QStringLiteral(", ")));
        return lines;
    }

    // Settles the result in a fixed order: drop flagged copies, work out how far the mark may go,
    // then end as failed, unchanged or done. The mark is advanced in the last case alone.
    void finish() {
        const QString where = QDir::toNativeSeparators(folder_);
        // A copy shorter than the recorder's file is not kept under its name; the mark stays before it.
        QString markTo = newest_;
        QStringList growing;
        for (const Fetched& file : fetched_) {
            if (!file.growing)
                continue;
            for (const QString& written : file.written)
                QFile::remove(written);
            growing << file.file.path;
            // Counted when its fetch ended, and taken back so that the messages count just the
            // copies that stay.
            --saved_;
        }
        if (!growing.isEmpty()) {
            const QString first = *std::min_element(growing.begin(), growing.end(), [](const QString& a, const QString& b) {
                return DownloadMarks::isAfter(b, a);
            });
            // The mark goes to the last file before the earliest flagged one. With new files /6/a,
            // /7/a and /8/a and /7/a flagged, it becomes /6/a; the next download takes /7/a and
            // /8/a as new and keeps the /8/a already there if its size is equal. If /6/a is
            // flagged, it stays at mark_.
            markTo = mark_;
            for (const File& file : sorted_)
                if (DownloadMarks::isAfter(first, file.path))
                    markTo = file.path;
        }
        // Appended after the arg() calls of the messages below, so a percent sign in a recorder's
        // path is not taken for a placeholder.
        const QString stillWritten = growing.isEmpty() ? QString()
                                                       : translated("; %1 still being written on the recorder, fetched whole by a later download")
                                                             .arg(growing.join(QStringLiteral(", ")));
        if (!failures_.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Failed,
                         translated("%1 failed, %2 saved into %3; the next download fetches them again")
                                 .arg(translated("%n file(s)", nullptr, int(failures_.size())))
                                 .arg(saved_ + kept_)
                                 .arg(where) +
                             stillWritten,
                         details());
            return;
        }
        if (saved_ + kept_ == 0) {
            // mark_ is also empty when everything was asked for, so the texts without a mark cover
            // that case too.
            Q_EMIT ended(BatchOutcome::NoChange,
                         (mark_.isEmpty() ? growing.isEmpty() ? translated("no recordings on the card") : translated("no complete recordings yet")
                                          : translated("no new files since %1").arg(mark_)) +
                             stillWritten,
                         details());
            return;
        }
        // Empty when there was no earlier mark and the first new file was flagged while later ones
        // were saved. advance would then store an empty value.
        if (!markTo.isEmpty())
            marks_->advance(device()->serial(), folder_, markTo);
        Q_EMIT ended(BatchOutcome::Done, translated("%n new file(s) into %1", nullptr, saved_ + kept_).arg(where) + stillWritten, details());
    }

    const std::shared_ptr<FilesystemFeature> files_;
    const QString folder_;
    const DownloadFormat format_;
    const DownloadMarks::Ptr marks_;
    // Initialised from marks_ and folder_, so it must stay declared after both: members are
    // initialised in declaration order.
    const QString mark_;
    const DownloadNames::Ptr names_;
    std::optional<DownloadDiscovery> discovery_;
    // The path whose listing is awaited, in either phase; empty when none is.
    QString listing_;
    struct Fetched {
        File file;
        QStringList written; // the local files it became
        // Set when the recheck finds another size or cannot list the folder; finish then removes
        // the local files and holds the mark before this one.
        bool growing = false;
    };

    std::deque<File> pending_;
    // A copy of pending_ in ascending order, from which finish picks the mark.
    std::vector<File> sorted_;
    std::vector<Fetched> fetched_;
    QStringList recheck_;
    bool rechecking_ = false;
    QStringList topLevel_;
    QStringList failures_;
    QString newest_;
    std::unique_ptr<DownloadFetcher> fetcher_;
    qint64 total_ = 0;
    qint64 checked_ = 0; // bytes of the files kept or refused before fetching
    int saved_ = 0;
    int kept_ = 0;
    bool cancelled_ = false;
};

} // namespace

QString NewFilesDownloadAction::title() const { return translated("Download new files"); }
QString NewFilesDownloadAction::doneWord() const { return translated("downloaded"); }

// An empty string means the action applies; otherwise the text is the reason it does not.
QString NewFilesDownloadAction::notApplicable(const Device& device) const {
    return device.featureAs<FilesystemFeature>("filesystem") ? QString() : translated("not applicable: this recorder offers no file system");
}

// The name is part of the folder path, and marks are kept by folder: a recorder renamed under
// NameAndSerial gets another folder and starts there with everything.
QString NewFilesDownloadAction::folderName(const Device& device, FolderNaming naming) {
    const QString serial = QString::number(device.serial(), 16).rightJustified(8, '0').toUpper();
    const QString name = safeFileNamePart(device.name().trimmed());
    return naming == FolderNaming::NameAndSerial && !name.isEmpty() ? name + '_' + serial : serial;
}

std::unique_ptr<RecorderJob> NewFilesDownloadAction::createJob(const Device::Ptr& device) {
    // The folder given here is both where the files go and what the mark is filed under, so code
    // that reads or forgets a mark needs the same path from folderOf.
    return std::make_unique<NewFilesDownloadJob>(device, folderOf(targetDirectory_, *device, naming_), format_, marks_, which_ == Which::Everything);
}

QString NewFilesDownloadAction::folderOf(const QString& targetDirectory, const Device& device, FolderNaming naming) {
    return QDir(targetDirectory).filePath(folderName(device, naming));
}
