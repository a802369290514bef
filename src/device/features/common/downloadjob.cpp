/*
 * Runs a download in three stages: listing, placing and fetching. listNext() asks for one
 * directory at a time and is resumed by listed() or notListed(); once discovery has no more,
 * plan() places the files, puts the questions and hands the rest to a DownloadFetcher whose
 * signals are passed on. The stages end in end(), which emits finished() once. cancelled_ also
 * covers a question answered with no, so whoever hears finished() reads it to tell the outcomes
 * apart.
 */
#include "device/features/common/downloadjob.h"

#include "device/device.h"

#include <QDir>

DownloadJob::DownloadJob(std::shared_ptr<FilesystemFeature> feature, std::deque<DownloadDiscovery::Entry> chosen, Options options,
                         DownloadQuestions& questions, Lister list, DownloadFetcher::Issue issue)
    : feature_(std::move(feature)), options_(std::move(options)), questions_(questions), list_(std::move(list)), issue_(std::move(issue)),
      discovery_(std::move(chosen)) {}

DownloadJob::~DownloadJob() = default;

void DownloadJob::start() { listNext(); }

void DownloadJob::cancel() {
    if (ended_ || cancelled_)
        return;
    cancelled_ = true;
    // From here the fetcher decides when it is over: its finished() signal leads to end().
    if (fetcher_) {
        fetcher_->cancel();
        return;
    }
    // Nothing is written yet; a listing's answer, when it comes, is dropped.
    end();
}

void DownloadJob::listNext() {
    // A listing answered at once (a command waiting for it) comes back here, not deeper.
    while (!cancelled_) {
        const std::optional<DownloadDiscovery::Entry> directory = discovery_.nextDirectory();
        if (!directory) {
            Q_EMIT discovered();
            plan();
            return;
        }
        // Set before list_ is called, since the answer may come inside that call and is dropped
        // unless a listing is open.
        listing_ = true;
        answeredAtOnce_ = false;
        Q_EMIT listingStarted(directory->path);
        inLister_ = true;
        list_(directory->path);
        inLister_ = false;
        // No answer yet: the loop is left, and listed() or notListed() starts it again. Answers
        // given inside list_ only set the flag, so a thousand of them take a thousand turns of
        // this loop instead of a thousand nested calls.
        if (!answeredAtOnce_)
            return;
    }
}

void DownloadJob::listed(const QList<FilesystemEntry>& entries) {
    if (!listing_ || cancelled_)
        return;
    // Closed before the answer is used, so a second answer to the same listing is ignored.
    listing_ = false;
    discovery_.listed(entries);
    if (inLister_)
        answeredAtOnce_ = true;
    else
        listNext();
}

void DownloadJob::notListed(const QString& reason) {
    if (!listing_ || cancelled_)
        return;
    listing_ = false;
    discovery_.notListed(reason);
    if (inLister_)
        answeredAtOnce_ = true;
    else
        listNext();
}

void DownloadJob::plan() {
    const Device::Ptr device = feature_->device();
    const quint32 type = device ? device->type() : 0;
    const quint32 serial = device ? device->serial() : 0;
    planned_ = downloadplan::make(discovery_.files(), options_.format, type, serial, options_.appendStationId, options_.target,
                                  options_.keepFolders);
    if (!options_.keepFolders) {
        if (const QList<QStringList> clashes = downloadplan::clashes(planned_); !clashes.isEmpty()) {
            // Asked only when all files go into one folder. On yes everything is placed again with
            // the recorder's folders; on no the clashes are kept for the front end to show.
            if (!questions_.keepFolders(clashes)) {
                clashes_ = clashes;
                cancelled_ = true;
                end();
                return;
            }
            planned_ = downloadplan::make(discovery_.files(), options_.format, type, serial, options_.appendStationId, options_.target, true);
        }
    }
    // Three states: unset while no answer has covered all files, then true for replace all or
    // false for skip all. Unless the options settle it, converted files follow: unset becomes
    // Refuse, true Replace, false Skip.
    std::optional<bool> replaceAll;
    if (!resolveExistingFiles(replaceAll) || !questions_.startFetching(planned_)) {
        cancelled_ = true;
        end();
        return;
    }
    // Converted files are named from their data: they meet existing files only as they are written.
    const ExistingFiles converted = options_.convertedExisting ? *options_.convertedExisting
                                    : replaceAll == true       ? ExistingFiles::Replace
                                    : replaceAll == false      ? ExistingFiles::Skip
                                                               : ExistingFiles::Refuse;
    // The fetcher gets a copy of planned_, which stays unchanged from here on, so the index in its
    // signals fits planned() too.
    fetcher_ = std::make_unique<DownloadFetcher>(feature_, planned_, std::make_shared<DownloadNames>(converted), issue_);
    connect(fetcher_.get(), &DownloadFetcher::fileStarted, this, &DownloadJob::fileStarted);
    connect(fetcher_.get(), &DownloadFetcher::progress, this, &DownloadJob::progress);
    connect(fetcher_.get(), &DownloadFetcher::fileEnded, this, &DownloadJob::fileEnded);
    connect(fetcher_.get(), &DownloadFetcher::finished, this, [this] {
        // The fetcher can also be cancelled directly through fetcher(), which this job would
        // otherwise not notice.
        cancelled_ = cancelled_ || fetcher_->cancelled();
        end();
    });
    // Started after the connections, because start() emits at once: fileStarted() for the first
    // file, or finished() when nothing is left to fetch.
    fetcher_->start();
}

// Splits planned_ into files to fetch and skipped_, asking until an answer covers the rest. With a
// new and b and c present, SkipAll at b keeps a and skips b and c, without asking about c. Returns
// false on Cancel, before planned_ is cut down.
bool DownloadJob::resolveExistingFiles(std::optional<bool>& replaceAll) {
    std::vector<PlannedDownload> kept;
    for (PlannedDownload& file : planned_) {
        // Also empty for converted files, which therefore pass without a question.
        const QString present = downloadplan::existingName(file);
        if (present.isEmpty()) {
            kept.push_back(file);
            continue;
        }
        bool replace = false;
        if (replaceAll) {
            replace = *replaceAll;
        } else {
            switch (questions_.existingFile(file, QDir(file.directory).filePath(present))) {
            case ExistingFileAnswer::Replace:
                replace = true;
                break;
            case ExistingFileAnswer::Skip:
                break;
            case ExistingFileAnswer::ReplaceAll:
                replace = true;
                replaceAll = true;
                break;
            case ExistingFileAnswer::SkipAll:
                replaceAll = false;
                break;
            case ExistingFileAnswer::Cancel:
                return false;
            }
        }
        if (!replace) {
            skipped_.push_back(file);
            continue;
        }
        // Replaced under the name it has, or a case-sensitive disk would keep both.
        file.plan.localFileName = present;
        file.replace = true;
        kept.push_back(file);
    }
    planned_ = std::move(kept);
    return true;
}

void DownloadJob::end() {
    if (ended_)
        return;
    ended_ = true;
    // Answers still to come find no open listing and are dropped.
    listing_ = false;
    Q_EMIT finished();
}
