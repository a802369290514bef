#pragma once

#include "device/features/common/downloaddiscovery.h"
#include "device/features/common/downloadfetcher.h"
#include "device/features/common/downloadplan.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// The answer to "a file of this name is there already".
enum class ExistingFileAnswer { Replace, Skip, ReplaceAll, SkipAll, Cancel };

// What a download asks its front end before the first byte: the window asks the operator, the
// command line answers from its options.
class DownloadQuestions {
public:
    virtual ~DownloadQuestions() = default;
    // Raw files of one name (ignoring case) from different recorder folders would take each
    // other's place in the one target folder: true keeps the recorder's folders, false ends the job.
    virtual bool keepFolders(const QList<QStringList>& clashes) = 0;
    // A raw file's name is in its folder already, as `localPath`.
    virtual ExistingFileAnswer existingFile(const PlannedDownload& file, const QString& localPath) = 0;
    // Every question is answered and `planned` is what will be fetched: false ends the job before
    // anything is.
    virtual bool startFetching(const std::vector<PlannedDownload>& planned) {
        Q_UNUSED(planned);
        return true;
    }
};

// A download of chosen paths from one recorder, the same for the Filesystem tab and `morvelctl
// get`: the files below them are found (DownloadDiscovery, each directory listed through `list`
// and answered through listed() or notListed(), at once or later), placed (downloadplan), the
// questions asked (DownloadQuestions), then fetched one after another (DownloadFetcher), each
// file's end reported.
class DownloadJob : public QObject {
    Q_OBJECT
public:
    struct Options {
        DownloadFormat format = DownloadFormat::Miniseed;
        bool appendStationId = false;
        bool keepFolders = false;
        QString target;
        // What converted files (named from their data) do with files there already; by default as
        // the answers about raw files said (all replaced, all skipped), else refused.
        std::optional<ExistingFiles> convertedExisting;
    };
    using Lister = std::function<void(const QString& path)>;

    DownloadJob(std::shared_ptr<FilesystemFeature> feature, std::deque<DownloadDiscovery::Entry> chosen, Options options,
                DownloadQuestions& questions, Lister list, DownloadFetcher::Issue issue = {});
    ~DownloadJob() override;

    void start();
    // While listing nothing is written: the job ends at once. During the fetch the transfer under
    // way ends on the recorder and its unfinished file goes.
    void cancel();
    // The answer to the listing asked last.
    void listed(const QList<FilesystemEntry>& entries);
    void notListed(const QString& reason);

    bool listing() const { return listing_; }
    bool cancelled() const { return cancelled_; }
    const DownloadDiscovery& discovery() const { return discovery_; }
    // Once placed: the files to fetch (those skipped by the answers are left out).
    const std::vector<PlannedDownload>& planned() const { return planned_; }
    // Raw files there already that the answers kept.
    const std::vector<PlannedDownload>& skipped() const { return skipped_; }
    // The clashes when keepFolders() said no.
    const QList<QStringList>& clashes() const { return clashes_; }
    // The fetch, once it has begun.
    DownloadFetcher* fetcher() const { return fetcher_.get(); }

Q_SIGNALS:
    void listingStarted(const QString& path);
    // Every file is known; what was left out is in discovery().leftOut().
    void discovered();
    void fileStarted(int index);
    void progress(qint64 done, qint64 total);
    void fileEnded(int index, DownloadFetcher::Ended ended);
    void finished();

private:
    void listNext();
    void plan();
    bool resolveExistingFiles(std::optional<bool>& replaceAll);
    void end();

    const std::shared_ptr<FilesystemFeature> feature_;
    const Options options_;
    DownloadQuestions& questions_;
    const Lister list_;
    const DownloadFetcher::Issue issue_;
    DownloadDiscovery discovery_;
    std::vector<PlannedDownload> planned_;
    std::vector<PlannedDownload> skipped_;
    QList<QStringList> clashes_;
    std::unique_ptr<DownloadFetcher> fetcher_;
    bool listing_ = false;
    bool inLister_ = false;
    bool answeredAtOnce_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
};
