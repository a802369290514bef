/*
 * Shows one directory of a recorder as a tree and downloads the entries the operator picks into a
 * local folder. A listing is asked for through requestListing, which keeps one request in flight
 * and one waiting; its answer goes to the tree when the operator browses, or to the running
 * DownloadJob when that explores folders. A download goes from the chosen items through startJob,
 * whose connections gather counters and failures, to endJob, which turns them into the closing
 * status. The job calls back into the page when it has to ask the operator something. Controls go
 * off when a browse or a job starts and come back when neither is left.
 */
#include "ui/common/filesystembrowser.h"

#include "common/amounts.h"
#include "common/errors.h"
#include "common/safefilename.h"
#include "device/device.h"
#include "device/features/common/downloadjob.h"
#include "device/features/common/downloadplan.h"
#include "device/features/common/genericfiledatasink.h"
#include "log.h"
#include "ui/uiresources.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <optional>

namespace {

// The constructor reads both settings keys and the destructor writes them; a changed key loses the
// value an operator has stored.
const QString kTargetPathKey = QStringLiteral("ui/filesystem_browser/target_path");
const QString kKeepFoldersKey = QStringLiteral("ui/filesystem_browser/keep_folders");
// Goes into the markup of the status label, which is why it is a string and not a QColor.
const QString kErrorColor = QStringLiteral("#d02020");

// A listing entry in the tree; sorts sizes as numbers and keeps directories above files.
class EntryItem : public QTreeWidgetItem {
public:
    // The item type repeats the entry's kind, so code that has only a QTreeWidgetItem can tell a
    // directory from a file through type().
    explicit EntryItem(const FilesystemEntry& entry)
        : QTreeWidgetItem(entry.isDirectory ? FilesystemBrowser::kDirectoryItemType : FilesystemBrowser::kFileItemType),
          entry_(entry) {
        setText(0, entry.name);
        setIcon(0, QIcon(entry.isDirectory ? ":/images/folder.png" : ":/images/file.png"));
        // Without an initial check state Qt draws no check box on the item.
        setCheckState(0, Qt::Unchecked);
        // A directory's listed size says nothing about what it holds.
        if (!entry.isDirectory) {
            setText(1, readableBytes(int64_t(entry.size)));
            setToolTip(1, QCoreApplication::translate("FilesystemBrowser", "%1 bytes").arg(entry.size));
        }
        setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (!entry.isDirectory && entry.hasEvents) {
            setIcon(2, QIcon(":/images/warning.png"));
            setToolTip(2, QCoreApplication::translate("FilesystemBrowser", "The recording holds events"));
        }
    }

    const FilesystemEntry& entry() const { return entry_; }

    // Column 0 puts the kind before the name, column 1 compares byte counts and column 2 the event
    // mark; equal kinds or marks fall through to the name, ignoring case. The displayed size text
    // would sort wrongly: as text "1000" comes before "900".
    bool operator<(const QTreeWidgetItem& other) const override {
        // Items of another class have no entry to compare and get Qt's own text comparison.
        const auto* that = dynamic_cast<const EntryItem*>(&other);
        if (!that)
            return QTreeWidgetItem::operator<(other);
        // An item outside a tree has no sort column and is compared as in column 0.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column == 0 && entry_.isDirectory != that->entry_.isDirectory)
            return entry_.isDirectory; // directories above files, as file managers show them
        // Directories take part with their listed size although the column stays blank for them.
        if (column == 1)
            return entry_.size < that->entry_.size;
        // False sorts before true, so ascending order starts with the entries without events.
        if (column == 2 && entry_.hasEvents != that->entry_.hasEvents)
            return entry_.hasEvents < that->entry_.hasEvents;
        return entry_.name.compare(that->entry_.name, Qt::CaseInsensitive) < 0;
    }

private:
    // A copy, so the item stays valid when the next listing replaces listing_.
    FilesystemEntry entry_;
};

// Gives null for a null item and for one that is not an EntryItem.
const EntryItem* entryOf(const QTreeWidgetItem* item) { return dynamic_cast<const EntryItem*>(item); }

// The parent owns the button. The object name lets the button be found with findChild, so it
// should stay stable.
QPushButton* iconButton(const QString& objectName, const QString& icon, const QString& text, const QString& toolTip, QWidget* parent) {
    auto* button = new QPushButton(QIcon(icon), text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setToolTip(toolTip);
    return button;
}

// The recorder directory of a file path: "/2026-12-01/log" -> "/2026-12-01".
QString recorderDirectoryOf(const QString& path) {
    // Cuts at the last slash. For "/log" nothing is left before it, and the root is returned in
    // place of an empty path.
    const QString directory = path.left(path.lastIndexOf('/'));
    return directory.isEmpty() ? QStringLiteral("/") : directory;
}

} // namespace

// Both kinds carry the same title; `critical` chooses between an alarm and a plain notice.
void FilesystemBrowser::error(bool critical, const QString& text) {
    if (critical)
        prompts_->critical(this, tr("Error"), text);
    else
        prompts_->inform(this, tr("Error"), text);
}

// The prompt offers a single choice, index 0. A dismissed prompt gives no index, which compares
// unequal to 0 and so counts as no.
bool FilesystemBrowser::askKeepFolders(const QStringList& clashes) {
    return prompts_->choose(this, tr("Files of the same name"),
                            tr("These files come from different folders of the recorder and would overwrite each other in "
                               "the target directory:\n\n%1\n\nKeep the recorder's folders for this download?")
                                .arg(clashes.join('\n')),
                            {tr("Keep the recorder's folders")}, 0) == 0;
}

// Turns the button chosen into the job's answer; a prompt closed without a choice becomes Cancel,
// not Skip.
ExistingFileAnswer FilesystemBrowser::askExistingFile(const QString& path) {
    const std::optional<int> answer =
        prompts_->choose(this, tr("File exists"), tr("%1 exists already. Replace it?").arg(QDir::toNativeSeparators(path)),
                         {tr("Replace"), tr("Skip"), tr("Replace all"), tr("Skip all")}, 1);
    // Same order as the button texts above, since the index of the button picks the answer: 1 is
    // "Skip" and gives Skip. A button added or moved there has to be added or moved here too.
    static const ExistingFileAnswer kAnswers[] = {ExistingFileAnswer::Replace, ExistingFileAnswer::Skip, ExistingFileAnswer::ReplaceAll,
                                                  ExistingFileAnswer::SkipAll};
    return answer ? kAnswers[*answer] : ExistingFileAnswer::Cancel;
}

// An idle page closes at once. With a job running the operator has to agree first, and refusing
// leaves both the page and the download as they are.
void FilesystemBrowser::closeEvent(QCloseEvent* event) {
    if (!busy()) {
        event->accept();
        return;
    }
    if (!prompts_->confirm(this, tr("Download running"),
                           tr("A download is running. Closing cancels it; the unfinished file is removed. Close anyway?"))) {
        event->ignore();
        return;
    }
    // The close does not wait for the job: the cancel is passed on and the event is accepted right
    // after it.
    cancel();
    event->accept();
}

// The form has to be built before the rest, which works on its widgets. A null feature is allowed:
// nothing is connected and browseTo returns without asking for a listing.
FilesystemBrowser::FilesystemBrowser(const std::shared_ptr<FilesystemFeature>& feature, QWidget* parent) : QWidget(parent), feature_(feature) {
    initUiResources();
    buildForm();
    progressBar->hide();
    b_cancel->hide();
    if (feature_) {
        connect(feature_.get(), &FilesystemFeature::directoryListed, this, &FilesystemBrowser::directoryListed);
        connect(feature_.get(), &FilesystemFeature::directoryListingFailed, this, &FilesystemBrowser::listingFailed);
    }
    // Queued, so the first listing is asked for from the event loop, after the constructor is done
    // and whoever made the page has had the chance to connect to its signals.
    QMetaObject::invokeMethod(this, &FilesystemBrowser::refreshCurrentPath, Qt::QueuedConnection);
    progressTimer_.setInterval(200);
    connect(&progressTimer_, &QTimer::timeout, this, &FilesystemBrowser::updateProgress);
    // Runs for the page's whole life; updateProgress returns early while there is no transfer to
    // show.
    progressTimer_.start();
    const QSettings settings;
    l_targetPath->setText(settings.value(kTargetPathKey).toString());
    cb_keepFolders->setChecked(settings.value(kKeepFoldersKey, false).toBool());
    LOG(TRACE) << "";
}

// The line edit and the check box can still be read here: they are children of the page, and Qt
// deletes children in the base class destructor, after this body.
FilesystemBrowser::~FilesystemBrowser() {
    QSettings settings;
    settings.setValue(kTargetPathKey, l_targetPath->text());
    settings.setValue(kKeepFoldersKey, cb_keepFolders->isChecked());
    // The fetcher goes with the page: the transfer ends on the recorder and its unfinished file goes.
    if (jobRunning_)
        Q_EMIT downloadEnded();
}

// Makes the widgets with this page as their ancestor, which then owns them, and connects the
// buttons. The constructor fills in the saved values afterwards, so the states set here are the
// defaults.
void FilesystemBrowser::buildForm() {
    tw_items = new QTreeWidget(this);
    tw_items->setObjectName("tw_items");
    tw_items->setHeaderLabels({tr("Filename"), tr("Size"), tr("Event")});
    tw_items->setRootIsDecorated(false);
    tw_items->setItemsExpandable(false);
    // Spares Qt from measuring each row, which counts with thousands of entries.
    tw_items->setUniformRowHeights(true);
    tw_items->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tw_items->setSortingEnabled(true);
    tw_items->sortByColumn(0, Qt::AscendingOrder);
    connect(tw_items, &QTreeWidget::itemDoubleClicked, this, &FilesystemBrowser::doubleClicked);

    b_events = iconButton("b_events", ":/images/warning.png", {}, tr("Filter files with events"), this);
    b_events->setCheckable(true);
    b_refresh = iconButton("b_refresh", ":/images/refresh.png", tr("Refresh"), tr("List the directory again"), this);
    b_download = iconButton("b_download", ":/images/download.png", tr("Download selected"), tr("Download the checked or selected entries"), this);
    b_selectAll = iconButton("b_selectAll", ":/images/select_all.png", {}, tr("Check all or none"), this);
    b_up = iconButton("b_up", ":/images/up.png", tr("Up"), tr("The directory above"), this);
    b_cancel = new QPushButton(tr("Cancel"), this);
    b_cancel->setObjectName("b_cancel");
    b_cancel->setToolTip(tr("Stop the download; the unfinished file is removed"));
    connect(b_events, &QPushButton::clicked, this, &FilesystemBrowser::markedFilesFilter);
    connect(b_refresh, &QPushButton::clicked, this, &FilesystemBrowser::refreshCurrentPath);
    connect(b_download, &QPushButton::clicked, this, &FilesystemBrowser::download);
    connect(b_selectAll, &QPushButton::clicked, this, &FilesystemBrowser::selectAll);
    connect(b_up, &QPushButton::clicked, this, &FilesystemBrowser::cdUp);
    connect(b_cancel, &QPushButton::clicked, this, &FilesystemBrowser::cancel);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {b_up, b_refresh, b_selectAll, b_events, b_download})
        buttons->addWidget(button);
    buttons->addStretch();

    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    // Thousandths of the job, not bytes: the bar takes ints and a download can pass 2 GB.
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    l_status = new QLabel(this);
    l_status->setObjectName("l_status");
    // The label interprets markup, so paths, names and reasons have to go through toHtmlEscaped()
    // before they reach setStatus.
    l_status->setTextFormat(Qt::RichText);
    l_status->setWordWrap(true);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressBar, 1);
    progressRow->addWidget(b_cancel);

    gb_options = new QGroupBox(tr("Options"), this);
    gb_options->setObjectName("gb_options");
    // The three format buttons share gb_options as their parent, which makes Qt treat them as one
    // exclusive group.
    rb_miniseed = new QRadioButton(tr("&Miniseed"), gb_options);
    rb_miniseed->setObjectName("rb_miniseed");
    rb_miniseed->setChecked(true);
    rb_xx = new QRadioButton(tr("&XX"), gb_options);
    rb_xx->setObjectName("rb_xx");
    rb_raw = new QRadioButton(tr("Raw"), gb_options);
    rb_raw->setObjectName("rb_raw");
    l_targetPath = new QLineEdit(gb_options);
    l_targetPath->setObjectName("l_targetPath");
    b_browse = new QPushButton(tr("..."), gb_options);
    b_browse->setObjectName("b_browse");
    connect(b_browse, &QPushButton::clicked, this, &FilesystemBrowser::browseTargetDirectory);
    cb_appendStationId = new QCheckBox(tr("Append station ID to filename"), gb_options);
    cb_appendStationId->setObjectName("cb_appendStationId");
    cb_keepFolders = new QCheckBox(tr("Keep the recorder's folders"), gb_options);
    cb_keepFolders->setObjectName("cb_keepFolders");
    cb_keepFolders->setToolTip(tr("Recreate the recorder's directories under the target directory"));

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(tr("Format:"), gb_options));
    formatRow->addWidget(rb_miniseed);
    formatRow->addWidget(rb_xx);
    formatRow->addWidget(rb_raw);
    formatRow->addStretch();
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(new QLabel(tr("Download to:"), gb_options));
    targetRow->addWidget(l_targetPath, 1);
    targetRow->addWidget(b_browse);
    auto* options = new QVBoxLayout(gb_options);
    options->addLayout(formatRow);
    options->addLayout(targetRow);
    options->addWidget(cb_appendStationId);
    options->addWidget(cb_keepFolders);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(tw_items, 1);
    layout->addLayout(progressRow);
    layout->addWidget(l_status);
    layout->addWidget(gb_options);
}

void FilesystemBrowser::setStatus(const QString& text) { l_status->setText(text); }

// b_cancel is left out because it has to stay usable while everything else is off during a job.
void FilesystemBrowser::setControlsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{tw_items, gb_options, b_refresh, b_up, b_download, b_events, b_selectAll})
        w->setEnabled(enabled);
}

// currentPath_ is the last directory that was listed successfully, so a refresh after a failed
// browse lists the directory still on display.
void FilesystemBrowser::refreshCurrentPath() { browseTo(currentPath_); }

// Leaves currentPath_ alone until the answer arrives, so a failed listing cannot leave the path
// and the tree telling different things. The controls go off here and come back in showListing or
// listingFailed, or in endJob when a job is running.
void FilesystemBrowser::browseTo(const QString& path) {
    if (!feature_)
        return;
    setControlsEnabled(false);
    requestListing({ListingRequest::Purpose::Browse, path, 0});
}

// Answers carry a path but no request number. With a single request in flight, its path and
// purpose are enough to tell whom an answer is for.
void FilesystemBrowser::requestListing(const ListingRequest& request) {
    if (inFlight_) {
        // Asked when the one in flight is answered; a newer wish replaces an older one.
        waiting_ = request;
        return;
    }
    // Noted before the feature is asked, so that an answer arriving within the call already finds
    // its request.
    inFlight_ = request;
    feature_->requestFilelist(request.path);
}

// Takes the request just answered out of flight, sends the waiting one and tells whether the
// answer still matters. With a browse of /a in flight and one of /b waiting, the answer for /a
// sends /b and returns false, so the tree goes straight to /b.
bool FilesystemBrowser::takeAnsweredRequest(ListingRequest& answered) {
    if (!inFlight_)
        return false; // a listing someone else asked for
    // Copied first, because sending the waiting request below fills inFlight_ anew.
    answered = *inFlight_;
    // Has to be empty before requestListing is called below, or the waiting request would just be
    // put back to wait.
    inFlight_.reset();
    if (waiting_) {
        // A copy again: requestListing takes a reference, and waiting_ is emptied before the call.
        const ListingRequest next = *waiting_;
        waiting_.reset();
        requestListing(next);
    }
    // A discovery of a job that ended (cancelled) has nobody waiting for it.
    if (answered.purpose == ListingRequest::Purpose::Discover)
        return jobRunning_ && discovering_ && answered.job == jobSerial_;
    // A browse that a newer one replaced.
    return !(inFlight_ && inFlight_->purpose == ListingRequest::Purpose::Browse);
}

// Checks that the answer belongs to the request in flight, then hands the entries to the job or
// makes them the directory on display. Discovered folders do not touch the tree, so the operator
// keeps the directory the download was started from.
void FilesystemBrowser::directoryListed(QString path, QList<FilesystemEntry> list) {
    LOG(DEBUG) << "Incoming directory listing, entries: " << list.size();
    if (!inFlight_ || inFlight_->path != path)
        return; // a listing someone else asked for
    ListingRequest answered;
    if (!takeAnsweredRequest(answered))
        return;
    if (answered.purpose == ListingRequest::Purpose::Discover) {
        directoryDiscovered(list);
        return;
    }
    currentPath_ = answered.path;
    listing_ = list;
    showListing();
}

// The counterpart of directoryListed for a listing the recorder could not give. A failed discovery
// goes to the job, which reports the folder among those left out; a failed browse is told in the
// status line.
void FilesystemBrowser::listingFailed(const QString& path, const QString& reason) {
    if (!inFlight_ || inFlight_->path != path)
        return; // a listing someone else asked for
    ListingRequest answered;
    if (!takeAnsweredRequest(answered))
        return;
    if (answered.purpose == ListingRequest::Purpose::Discover) {
        discovering_ = false;
        job_->notListed(reason);
        return;
    }
    // The tree and the path above it stay as they were: the directory shown is still the one listed.
    setStatus(QStringLiteral("<font color=\"%1\">%2</font>").arg(kErrorColor, tr("Unable to list %1: %2").arg(path.toHtmlEscaped(), reason.toHtmlEscaped())));
    // With a job running or another listing in flight the page is still busy, and the end of that
    // gives the controls back.
    if (!jobRunning_ && !inFlight_) {
        Q_EMIT transferEnd();
        setControlsEnabled(true);
    }
}

// Rebuilds the tree from listing_. The old items are deleted, so pointers to them and their check
// marks do not outlive this call.
void FilesystemBrowser::showListing() {
    // Thousands of entries: inserted at once, with sorting and drawing held back meanwhile.
    tw_items->setUpdatesEnabled(false);
    // With sorting left on, the tree would be kept in order during the insertion; turning it on
    // again below sorts once, by the column the operator had chosen.
    tw_items->setSortingEnabled(false);
    tw_items->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(listing_.size());
    // The event filter spares directories, since otherwise the operator could not go down to the
    // marked files inside them.
    for (const FilesystemEntry& entry : std::as_const(listing_))
        if (entry.isDirectory || !eventsOnly_ || entry.hasEvents)
            items << new EntryItem(entry);
    // The tree takes ownership of the items here.
    tw_items->addTopLevelItems(items);
    tw_items->setSortingEnabled(true);
    for (int column = 0; column < 3; ++column)
        tw_items->resizeColumnToContents(column);
    tw_items->setUpdatesEnabled(true);
    setStatus(tr("Received directory listing: %1").arg(currentPath_.toHtmlEscaped()));
    if (!jobRunning_ && !inFlight_) {
        Q_EMIT transferEnd();
        setControlsEnabled(true);
    }
}

// Works on the listing already held, without asking the recorder again. The items are made anew,
// so entries checked before start unchecked.
void FilesystemBrowser::markedFilesFilter(bool on) {
    eventsOnly_ = on;
    showListing();
}

// One unchecked entry is enough to check them all; when all are checked, all are cleared. Files
// hidden by the event filter have no item and are not touched.
void FilesystemBrowser::selectAll() {
    bool allChecked = true;
    for (int i = 0; i < tw_items->topLevelItemCount(); ++i)
        allChecked = allChecked && tw_items->topLevelItem(i)->checkState(0) == Qt::Checked;
    for (int i = 0; i < tw_items->topLevelItemCount(); ++i)
        tw_items->topLevelItem(i)->setCheckState(0, allChecked ? Qt::Unchecked : Qt::Checked);
}

void FilesystemBrowser::cdUp() {
    LOG(TRACE) << "";
    // The root has no directory above it.
    if (currentPath_ == "/")
        return;
    browseTo(recorderDirectoryOf(currentPath_));
}

// Opens a directory, or downloads a file as a job of one entry, whatever else is checked or
// selected.
void FilesystemBrowser::doubleClicked(QTreeWidgetItem* item, int) {
    const EntryItem* entryItem = entryOf(item);
    if (!entryItem)
        return;
    LOG(TRACE) << item->type() << " " << item->text(0).toStdString();
    const FilesystemEntry& entry = entryItem->entry();
    if (entry.isDirectory) {
        browseTo(FileTransferPlan::childPath(currentPath_, entry.name));
        return;
    }
    if (jobRunning_) {
        error(true, tr("Downloading is still in progress"));
        return;
    }
    if (!ensureTargetDirectory())
        return;
    // A refused name does not become a local path. It enters a job with an empty queue as a
    // failure noted beforehand, so the operator hears of it the same way as of other failures.
    if (const QString reason = FileTransferPlan::refusedName(entry.name); !reason.isEmpty()) {
        startJob({}, {tr("%1: the recorder lists an entry named \"%2\"; left out: %3").arg(currentPath_, entry.name, reason)});
        return;
    }
    startJob({{FileTransferPlan::childPath(currentPath_, entry.name), entry.size, false, 0}});
}

void FilesystemBrowser::browseTargetDirectory() {
    // A cancelled dialog gives an empty string, and the path typed before stays.
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Select stream root directory"), l_targetPath->text(),
                                                             QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        l_targetPath->setText(chosen);
}

QList<QTreeWidgetItem*> FilesystemBrowser::checkedItems() const {
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < tw_items->topLevelItemCount(); ++i)
        if (tw_items->topLevelItem(i)->checkState(0) == Qt::Checked)
            items << tw_items->topLevelItem(i);
    return items;
}

// A relative path is taken from the working directory. An empty field would therefore mean the
// working directory itself, which is why ensureTargetDirectory looks at the raw text first.
QString FilesystemBrowser::targetDirectory() const { return QDir(l_targetPath->text().trimmed()).absolutePath(); }

// Reports the first obstacle to the operator and returns false; callers then start no job.
bool FilesystemBrowser::ensureTargetDirectory() {
    const QString text = l_targetPath->text().trimmed();
    if (text.isEmpty()) {
        error(true, tr("Choose a folder to download into"));
        return false;
    }
    if (!QDir().mkpath(targetDirectory())) {
        error(true, tr("The folder %1 cannot be made").arg(targetDirectory()));
        return false;
    }
    // mkpath also succeeds for a folder that exists already, which says nothing about being
    // allowed to write there.
    if (!QFileInfo(targetDirectory()).isWritable()) {
        error(true, tr("The folder %1 cannot be written to").arg(targetDirectory()));
        return false;
    }
    return true;
}

// Checked entries win over selected ones: with two checked and five others selected, the two are
// downloaded. The selection counts when nothing is checked.
void FilesystemBrowser::download() {
    if (jobRunning_) {
        error(true, tr("Downloading is still in progress"));
        return;
    }
    QList<QTreeWidgetItem*> items = checkedItems();
    if (items.isEmpty()) {
        // In tree order, as the operator sees them.
        for (int i = 0; i < tw_items->topLevelItemCount(); ++i)
            if (tw_items->topLevelItem(i)->isSelected())
                items << tw_items->topLevelItem(i);
    }
    if (items.isEmpty()) {
        error(false, tr("No files selected"));
        return;
    }
    if (!ensureTargetDirectory())
        return;
    std::deque<DownloadQueueEntry> queue;
    QStringList refused;
    for (QTreeWidgetItem* item : items) {
        // No null test is needed, as showListing fills the tree with EntryItems and nothing else.
        const FilesystemEntry& entry = entryOf(item)->entry();
        if (const QString reason = FileTransferPlan::refusedName(entry.name); !reason.isEmpty()) {
            refused << tr("%1: the recorder lists an entry named \"%2\"; left out: %3").arg(currentPath_, entry.name, reason);
            continue;
        }
        queue.push_back({FileTransferPlan::childPath(currentPath_, entry.name), entry.size, entry.isDirectory, 0});
    }
    // Runs even if every name was refused and the queue is empty, so that the refusals are
    // reported.
    startJob(std::move(queue), refused);
}

// Resets the counters, makes the job and connects it before starting it. Callers make sure that no
// job is running, because assigning job_ destroys the one before. `refused` holds finished
// messages, which count as failures from the start.
void FilesystemBrowser::startJob(std::deque<DownloadQueueEntry> queue, const QStringList& refused) {
    // Marks this job's folder listings. An answer still on its way for cancelled job 3 does not
    // match once job 4 runs, and takeAnsweredRequest drops it.
    ++jobSerial_;
    jobRunning_ = true;
    cancelled_ = false;
    failures_ = refused;
    totalBytes_ = doneBytes_ = currentBytes_ = writtenBytes_ = 0;
    filesDone_ = filesSkipped_ = fetchSkipped_ = 0;
    setControlsEnabled(false);
    b_cancel->show();
    Q_EMIT transferStart();
    Q_EMIT downloadProgress(0, 0, 0, 0);

    DownloadJob::Options options;
    options.format = rb_raw->isChecked() ? DownloadFormat::Raw : rb_xx->isChecked() ? DownloadFormat::Xx : DownloadFormat::Miniseed;
    options.appendStationId = cb_appendStationId->isChecked();
    options.keepFolders = cb_keepFolders->isChecked();
    options.target = targetDirectory();
    // Captured by value below, so each job's requests keep their own number even after jobSerial_
    // has moved on.
    const quint64 serial = jobSerial_;
    // The page itself answers the job's questions, through keepFolders and existingFile, and sends
    // its folder listings through the same one-at-a-time path as browsing.
    job_ = std::make_unique<DownloadJob>(feature_, std::move(queue), options, static_cast<DownloadQuestions&>(*this),
                                         [this, serial](const QString& path) { requestListing({ListingRequest::Purpose::Discover, path, serial}); });
    // The plain pointer captured below does not dangle: the connections have the job as their
    // sender and end with it.
    DownloadJob* job = job_.get();
    connect(job, &DownloadJob::listingStarted, this, [this](const QString& path) {
        setStatus(tr("Discovering files in: %1").arg(path.toHtmlEscaped()));
        discovering_ = true;
    });
    // Exploring the folders is over. What was left out becomes failures, so endJob names each with
    // its reason beside the files that failed in transfer.
    connect(job, &DownloadJob::discovered, this, [this, job] {
        discovering_ = false;
        for (const DownloadDiscovery::LeftOut& left : job->discovery().leftOut()) {
            switch (left.why) {
            case DownloadDiscovery::LeftOut::Why::RefusedName:
                failures_ << tr("%1: the recorder lists an entry named \"%2\"; left out: %3").arg(left.directory, left.name, left.reason);
                break;
            case DownloadDiscovery::LeftOut::Why::NotListed:
                failures_ << tr("%1: the recorder did not list it (%2)").arg(left.directory, left.reason);
                break;
            case DownloadDiscovery::LeftOut::Why::TooDeep:
            case DownloadDiscovery::LeftOut::Why::TooManyDirectories:
                failures_ << tr("%1: nested more than %2 directories deep; not listed").arg(left.directory).arg(DownloadDiscovery::kMaxDepth);
                break;
            }
        }
    });
    connect(job, &DownloadJob::fileStarted, this, [this, job](int index) {
        // The job's total and clock start with the first file, so time spent listing folders does
        // not lower the rate shown. While the total is 0, updateProgress shows nothing.
        if (index == 0) {
            for (const PlannedFile& file : job->planned())
                totalBytes_ += file.entry.size;
            jobClock_.start();
        }
        currentFile_ = job->planned()[size_t(index)].entry.path;
        currentBytes_ = 0;
        fileClock_.start();
        updateProgress();
        // Indexes count from 0, the signal's file number from 1.
        Q_EMIT downloadProgress(index + 1, int(job->planned().size()), doneBytes_, totalBytes_);
    });
    connect(job, &DownloadJob::progress, this, [this, job](qint64 done, qint64 total) {
        doneBytes_ = done;
        // The file number comes from the fetcher, so without one no progress is passed on.
        if (const DownloadFetcher* fetcher = job->fetcher())
            Q_EMIT downloadProgress(fetcher->current() + 1, int(job->planned().size()), done, total);
    });
    connect(job, &DownloadJob::fileEnded, this, [this, job](int index, const DownloadFetcher::Ended& ended) {
        const PlannedFile& file = job->planned()[size_t(index)];
        switch (ended.how) {
        case DownloadFetcher::Ended::How::Skipped:
            // Counted apart from job_->skipped(); endJob adds the two.
            ++fetchSkipped_;
            break;
        case DownloadFetcher::Ended::How::Written:
            ++filesDone_;
            // Adds the size from the listing, not a count of the bytes received.
            writtenBytes_ += int64_t(file.entry.size);
            lastFileSize_ = file.entry.size;
            // At least 1 ms, because endJob divides by it.
            lastFileMilliseconds_ = std::max<qint64>(fileClock_.elapsed(), 1);
            break;
        case DownloadFetcher::Ended::How::Failed:
            LOG(WARNING) << "Download of " << file.entry.path.toStdString() << " failed: " << ended.reason.toStdString();
            failures_ << QStringLiteral("%1: %2").arg(file.entry.path, ended.reason);
            break;
        // Neither written nor failed: a cancelled file enters no counter.
        case DownloadFetcher::Ended::How::Cancelled:
            break;
        }
    });
    connect(job, &DownloadJob::finished, this, &FilesystemBrowser::endJob);
    // Last, so that a job with nothing to do that ends within this call still reaches endJob.
    job->start();
}

void FilesystemBrowser::directoryDiscovered(const QList<FilesystemEntry>& list) {
    LOG(TRACE) << "";
    // Cleared before the job gets the entries: should it start on the next folder within the call,
    // listingStarted sets the flag again, and clearing it afterwards would undo that.
    discovering_ = false;
    job_->listed(list);
}

// Flattens the groups of clashing paths into one list for the prompt.
bool FilesystemBrowser::keepFolders(const QList<QStringList>& clashes) {
    QStringList paths;
    for (const QStringList& group : clashes)
        paths << group;
    return askKeepFolders(paths);
}

ExistingFileAnswer FilesystemBrowser::existingFile(const PlannedDownload&, const QString& localPath) { return askExistingFile(localPath); }

void FilesystemBrowser::cancel() {
    if (!jobRunning_)
        return;
    // Set before the job is told, since endJob may run within job_->cancel() and reads it.
    cancelled_ = true;
    // While a directory is listed nothing is written yet: the job ends now, and the listing's
    // answer, when it comes, is dropped. Otherwise the transfer's end ends the job.
    if (!discovering_) {
        // Prevents a second cancel while the transfer winds down; endJob enables the button again
        // for the next job.
        b_cancel->setEnabled(false);
        setStatus(tr("Cancelling..."));
    }
    // Last for the same reason: a status set after it could overwrite the result endJob has shown.
    job_->cancel();
}

// Turns the counters into the closing message and gives the controls back. job_ stays until the
// next startJob replaces it, so its plan and skipped files can still be read here.
void FilesystemBrowser::endJob() {
    jobRunning_ = false;
    discovering_ = false;
    // The job can also report a cancel that did not come through cancel().
    cancelled_ = cancelled_ || job_->cancelled();
    filesSkipped_ = fetchSkipped_ + int(job_->skipped().size());
    const std::vector<PlannedFile>& planned_ = job_->planned();
    b_cancel->hide();
    b_cancel->setEnabled(true);
    progressBar->hide();
    // Every file chosen is written, skipped or failed; the failed ones are named with the reason.
    const int failed = int(failures_.size());
    // Names refused and folders left out count as failures too: 3 written, 1 skipped and 2 failed
    // read as "3 of 6 files written".
    const int total = filesDone_ + filesSkipped_ + failed;
    QString counts = tr("%1 of %2 files written, %3, in %4")
                         .arg(filesDone_)
                         .arg(total)
                         .arg(readableBytes(writtenBytes_), targetDirectory().toHtmlEscaped());
    if (filesSkipped_ > 0)
        counts += tr("; %n skipped (there already)", nullptr, filesSkipped_);
    if (failed > 0)
        counts += tr("; %n failed", nullptr, failed);
    QStringList lines;
    for (const QString& failure : std::as_const(failures_))
        lines << failure.toHtmlEscaped();
    // The first case that fits wins: a cancel hides failures, and failures come before the speed
    // of the last file.
    if (cancelled_ && planned_.empty()) {
        setStatus(tr("Download cancelled while the folders were listed: nothing fetched"));
    } else if (cancelled_) {
        setStatus(tr("Download cancelled: %1 of %2 files downloaded").arg(filesDone_).arg(planned_.size() + size_t(filesSkipped_)));
    } else if (failed > 0) {
        setStatus(QStringLiteral("<font color=\"%1\">%2</font><br>%3<br>%4")
                      .arg(kErrorColor, tr("Error: Unable to download %n file(s)", nullptr, failed), counts, lines.join("<br>")));
    } else if (filesDone_ > 0) {
        // Bytes per millisecond equal thousands of bytes per second: 5,000,000 bytes in 2,000 ms
        // give 2500 KB/s. The speed is that of the last file written, while the counts cover the
        // whole job.
        setStatus(tr("File downloaded, %1 KB/s").arg(double(lastFileSize_) / double(lastFileMilliseconds_), 0, 'g', 6) + "<br>" + counts);
    } else if (filesSkipped_ > 0) {
        setStatus(counts);
    } else {
        setStatus(tr("Nothing to download"));
    }
    Q_EMIT transferEnd();
    Q_EMIT downloadEnded();
    // A discovery listing still under way (the job was cancelled) is dropped when it comes; a
    // listing the operator asks for meanwhile waits for it.
    setControlsEnabled(true);
}

// Called by the timer every 200 ms and when a file starts.
void FilesystemBrowser::updateProgress() {
    // job_ is null before the first download and stays set after one ends, so jobRunning_ is
    // tested as well. The total must be above 0 for the division below.
    const DownloadFetcher* fetcher = job_ ? job_->fetcher() : nullptr;
    if (!jobRunning_ || !fetcher || !fetcher->sink() || totalBytes_ <= 0)
        return;
    const size_t planned = job_->planned().size();
    const int64_t done = doneBytes_ + currentBytes_;
    // 512 of 2048 bytes give 250 of 1000. The cap holds the bar at its end should more bytes
    // arrive than were listed.
    progressBar->setValue(int(std::min<int64_t>(1000, done * 1000 / totalBytes_)));
    progressBar->show();
    // At least a millisecond, so the rate is defined right after the start. It is the average
    // since the first file, not the speed of the moment.
    const double seconds = double(std::max<qint64>(jobClock_.elapsed(), 1)) / 1000.0;
    const double rate = double(done) / seconds;
    QString details = tr("file %1 of %2, %3 of %4, %5/s")
                          .arg(fetcher->current() + 1)
                          .arg(planned)
                          .arg(readableBytes(done), readableBytes(totalBytes_), readableBytes(int64_t(rate)));
    // The time left assumes that average: 4,000,000 bytes in 8 s make 500,000 per second, so
    // another 6,000,000 take 12 s. Nothing is estimated before the first bytes.
    if (rate > 0 && done < totalBytes_)
        details += tr(", %1 left").arg(readableDuration(int64_t(double(totalBytes_ - done) / rate)));
    // The file under way is not in the queue: with 5 planned and the fetcher at index 1, the text
    // says file 2 of 5 and 3 in queue.
    setStatus(tr("Downloading file: %1 (in queue: %2)").arg(currentFile_.toHtmlEscaped()).arg(int(planned) - fetcher->current() - 1) + "<br>" + details);
}
