#pragma once

#include "device/features/common/downloaddiscovery.h"
#include "device/features/common/downloadnames.h"
#include "device/features/common/downloadjob.h"
#include "device/features/common/downloadplan.h"
#include "device/features/common/filesystemfeature.h"
#include "device/features/common/filetransferplan.h"
#include "ui/common/operatorprompts.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;



// One entry of the download queue: a recorder file, or a directory still to be listed.
using DownloadQueueEntry = DownloadDiscovery::Entry;

// The "Filesystem" tab: the recorder's storage one directory at a time, and downloads of files
// and whole directories into a local directory. Selected directories are listed breadth first
// before anything is fetched, so the whole job is known: its bytes drive the progress bar,
// names that would collide in the one target directory and files that are there already are
// asked about before the first byte. Files are fetched one at a time; a file that fails is
// named with its reason and the queue goes on.
class FilesystemBrowser : public QWidget, private DownloadQuestions {
    Q_OBJECT
public:
    static constexpr int kDirectoryItemType = 1001;
    static constexpr int kFileItemType = 1002;

    FilesystemBrowser(const std::shared_ptr<FilesystemFeature>& feature, QWidget* parent = nullptr);
    ~FilesystemBrowser() override;

    // Tests answer for the operator.
    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }
    QString currentPath() const { return currentPath_; }
    bool busy() const { return jobRunning_; }

Q_SIGNALS:
    void transferStart();
    void transferEnd();
    // A download runs: file `file` (from 1) of `files` is under way, `done` of `total` bytes
    // fetched; `files` is 0 while the chosen folders are still listed.
    void downloadProgress(int file, int files, qint64 done, qint64 total);
    // The download ended: done, failed, cancelled, or the page closed under it.
    void downloadEnded();

protected:
    // A running download is asked about; closing anyway cancels it (its transfer is ended on the
    // recorder and the unfinished file removed).
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void refreshCurrentPath();
    void cdUp();
    void doubleClicked(QTreeWidgetItem* item, int column);
    void download();
    void browseTargetDirectory();
    void markedFilesFilter(bool on);
    void selectAll();
    void updateProgress();
    void directoryListed(QString path, QList<FilesystemEntry> list);
    // Stops the job: the transfer under way is ended on the recorder and its file removed.
    void cancel();

private:
    using PlannedFile = PlannedDownload;

    // One listing asked of the recorder, and what it is for. The browser has one in flight at a
    // time, so that every answer (a listing or a failure) belongs to it.
    struct ListingRequest {
        enum class Purpose { Browse, Discover };
        Purpose purpose = Purpose::Browse;
        QString path;
        quint64 job = 0; // the job a discovery belongs to
    };

    void buildForm();
    // Lists `path` to show it; the path shown changes only when the listing arrives.
    void browseTo(const QString& path);
    void requestListing(const ListingRequest& request);
    void listingFailed(const QString& path, const QString& reason);
    // Takes the request in flight off; false when its answer is no longer wanted.
    bool takeAnsweredRequest(ListingRequest& answered);
    void showListing();
    void setControlsEnabled(bool enabled);
    QList<QTreeWidgetItem*> checkedItems() const;
    bool ensureTargetDirectory();
    QString targetDirectory() const;

    // `refused` names the chosen entries left out already, with their reasons.
    void startJob(std::deque<DownloadQueueEntry> queue, const QStringList& refused = {});
    void directoryDiscovered(const QList<FilesystemEntry>& list);
    // The job's questions, put to the operator.
    bool keepFolders(const QList<QStringList>& clashes) override;
    ExistingFileAnswer existingFile(const PlannedDownload& file, const QString& localPath) override;
    void endJob();
    void setStatus(const QString& text);
    // A message box titled "Error": critical, or an information.
    void error(bool critical, const QString& text);
    // Files of one name from different recorder folders: true keeps the folders, false cancels.
    bool askKeepFolders(const QStringList& clashes);
    ExistingFileAnswer askExistingFile(const QString& path);

    std::shared_ptr<FilesystemFeature> feature_;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();
    QString currentPath_ = QStringLiteral("/");
    QList<FilesystemEntry> listing_;
    bool eventsOnly_ = false;
    std::optional<ListingRequest> inFlight_;
    std::optional<ListingRequest> waiting_;

    // The job.
    quint64 jobSerial_ = 0;
    bool jobRunning_ = false;
    bool cancelled_ = false;
    std::unique_ptr<DownloadJob> job_;
    bool discovering_ = false;
    QString currentFile_;
    int64_t totalBytes_ = 0;
    int64_t doneBytes_ = 0;
    int64_t currentBytes_ = 0;
    int filesDone_ = 0;
    int filesSkipped_ = 0;
    int fetchSkipped_ = 0; // converted recordings whose every file was there already
    int64_t writtenBytes_ = 0;
    QStringList failures_;
    QElapsedTimer jobClock_;
    QElapsedTimer fileClock_;
    quint64 lastFileSize_ = 0;
    qint64 lastFileMilliseconds_ = 0;

    QTimer progressTimer_;

    QTreeWidget* tw_items = nullptr;
    QPushButton* b_events = nullptr;
    QPushButton* b_refresh = nullptr;
    QPushButton* b_download = nullptr;
    QPushButton* b_selectAll = nullptr;
    QPushButton* b_up = nullptr;
    QPushButton* b_cancel = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* l_status = nullptr;
    QGroupBox* gb_options = nullptr;
    QRadioButton* rb_miniseed = nullptr;
    QRadioButton* rb_xx = nullptr;
    QRadioButton* rb_raw = nullptr;
    QLineEdit* l_targetPath = nullptr;
    QPushButton* b_browse = nullptr;
    QCheckBox* cb_appendStationId = nullptr;
    QCheckBox* cb_keepFolders = nullptr;
};
