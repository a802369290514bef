#pragma once

#include "device/features/common/downloadplan.h"
#include "device/features/common/filesystemfeature.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// Fetches planned files from a recorder one after another, each written under a temporary name
// and renamed when complete (the sinks of FileTransferPlan), and says how each one ended: written
// (under which names), skipped (a converted recording whose every file was there already), or
// failed with the reason; a file that fails leaves nothing under its name and the others go on.
// Cancel ends the transfer under way on the recorder and removes its unfinished file. The
// Filesystem tab, `morvelctl get` and the fleet's new-file download present what it reports.
class DownloadFetcher : public QObject {
    Q_OBJECT
public:
    struct Ended {
        enum class How { Written, Skipped, Failed, Cancelled };
        How how = How::Failed;
        QStringList written; // local paths
        QStringList skipped; // local paths of converted files that were there already
        QString reason;
    };
    // How a request goes onto the recorder's line; by default it is asked of the feature at once.
    using Issue = std::function<void(const std::function<void()>& request)>;

    DownloadFetcher(std::shared_ptr<FilesystemFeature> feature, std::vector<PlannedDownload> files, DownloadNames::Ptr names,
                    Issue issue = {});
    ~DownloadFetcher() override;

    void start();
    void cancel();
    bool cancelled() const { return cancelled_; }

    const std::vector<PlannedDownload>& files() const { return files_; }
    // The file under way (or the last one), from 0.
    int current() const { return next_ - 1; }
    qint64 totalBytes() const { return total_; }
    qint64 doneBytes() const { return done_; }
    // The sink of the file under way; none between files.
    const FileDataSink::Ptr& sink() const { return sink_; }

Q_SIGNALS:
    void fileStarted(int index);
    // Bytes of every file so far (the ones that ended counted whole), of all of them.
    void progress(qint64 done, qint64 total);
    void fileEnded(int index, DownloadFetcher::Ended ended);
    void finished();

private:
    void fetchNext();
    void ended(Ended how);

    const std::shared_ptr<FilesystemFeature> feature_;
    const std::vector<PlannedDownload> files_;
    const DownloadNames::Ptr names_;
    const Issue issue_;
    int next_ = 0;
    qint64 total_ = 0;
    qint64 done_ = 0;
    FileDataSink::Ptr sink_;
    bool cancelled_ = false;
    bool finished_ = false;
};
Q_DECLARE_METATYPE(DownloadFetcher::Ended)
