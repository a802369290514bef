/*
 * Keeps at most one page tab per recorder address and decides when a connection begins, is retried
 * and ends. An address enters held_ in connectRecorder() and leaves it in releaseConnection();
 * several signal handlers check held_ to drop news of a recorder already let go. Connection and
 * page are separate: a held recorder may have no tab, and identified_, failures_ and lostLines_
 * keep what a page opened later must show. Closing from the tab bar, or closing the window, asks
 * about running batches first and then asks the pages, which may refuse or postpone;
 * pageClosable() resumes a postponed close.
 */
#include "ui/mainwindow.h"
#include "ui/common/filesystembrowser.h"
#include "ui/common/noise/recordingtab.h"

#include "fleet/addressbook.h"
#include "log.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/addressbookdialog.h"
#include "ui/fleet/batchactionsmenu.h"
#include "ui/fleet/batchdialog.h"
#include "ui/fleet/findrecordersdialog.h"
#include "ui/fleet/overviewmodel.h"
#include "ui/fleet/overviewwidget.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "ui/genericdevicewidget.h"
#include "ui/loadingwidget.h"
#include "ui/statuswidget.h"
#include "ui/newconnectionwidget.h"
#include "ui/settingsdialog.h"
#include "ui/uiresources.h"
#include "ui/widgetcontainer.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QIcon>
#include <QMenu>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QFileDialog>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <fmt/format.h>
#include <functional>
#include <vector>

// buildForm() has to come before buildOverview(), which inserts its tab into the tabWidget made
// there. The signals are connected before newConnection() puts up the form, so no answer to a
// connection requested from it is missed.
MainWindow::MainWindow(const ConnectionManager::Ptr& connectionManager, const MainWindowController::Ptr& controller,
                       const DeviceWidgetRegistry::Ptr& widgetRegistry, QWidget* parent)
    : QMainWindow(parent), connectionManager_(connectionManager), controller_(controller), widgetRegistry_(widgetRegistry) {
    initUiResources();
    buildForm();
    buildOverview();
    connect(controller_.get(), &MainWindowController::deviceInitialized, this, &MainWindow::deviceInitialized);
    connect(controller_.get(), &MainWindowController::connectionFailed, this, &MainWindow::connectionFailed);
    // Reported on the TCP I/O thread: queued onto the GUI thread.
    connect(connectionManager_.get(), &ConnectionManager::lineConnectionLost, this, &MainWindow::connectionLost);
    connect(connectionManager_.get(), &ConnectionManager::lineConnectionRestored, this, &MainWindow::connectionRestored);
    connect(controller_.get(), &MainWindowController::identificationFailed, this, &MainWindow::identificationFailed);
    connect(controller_.get(), &MainWindowController::lineSilent, this, &MainWindow::lineSilent);
    connect(controller_.get(), &MainWindowController::lineAnswering, this, &MainWindow::lineAnswering);
    // The form lands behind the Overview, at index 1, and makes itself current, so the switch back
    // to the Overview below has to come after this call.
    newConnection();
    // With a fleet remembered, the operator starts from the Overview.
    if (!addressBook_->entries().isEmpty())
        tabWidget->setCurrentIndex(0);
}

// Closes tabs with tabCloseRequested() and not closeTab(): the latter may put up a new form once
// the Overview is alone, and the loop would then go on finding a tab at index 1. Nobody is asked
// here; the questions belong to closeEvent().
MainWindow::~MainWindow() {
    // Batch dialogs still open go with the window's children, after its members: they must not
    // call back into it then.
    for (BatchDialog* dialog : findChildren<BatchDialog*>()) {
        // The dialog and its runner are separate senders, and trackBatch() connected to both: to
        // the dialog for its end and destruction, to the runner for the progress of single
        // recorders.
        disconnect(dialog, nullptr, this, nullptr);
        disconnect(&dialog->runner(), nullptr, this, nullptr);
    }
    // The overview goes with the window, after every recorder's tab and every connection.
    while (tabWidget->count() > 1)
        tabCloseRequested(1);
    // The recorders still held here have no page. The loop runs over a copy because
    // releaseConnection() removes the address from held_ as it goes.
    for (const QString& address : QSet<QString>(held_))
        releaseConnection(address);
}

void MainWindow::buildForm() {
    toolBar = new QToolBar(this);
    toolBar->setObjectName("toolBar");
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, toolBar);

    actionNew_connection = new QAction(tr("New connection"), this);
    actionNew_connection->setObjectName("actionNew_connection");
    actionSettings = new QAction(tr("Settings"), this);
    actionSettings->setObjectName("actionSettings");
    actionAddress_book = new QAction(tr("Address book"), this);
    actionAddress_book->setObjectName("actionAddress_book");
    actionFind_recorders = new QAction(tr("Find recorders"), this);
    actionFind_recorders->setObjectName("actionFind_recorders");
    toolBar->addAction(actionNew_connection);
    toolBar->addAction(actionAddress_book);
    actionOpen_recording = new QAction(tr("Open recording..."), this);
    actionOpen_recording->setObjectName("actionOpen_recording");
    actionOpen_recording->setToolTip(tr("Open miniSEED files or an SDS archive: their traces and noise spectra"));
    auto* recordingMenu = new QMenu(this);
    QAction* openFiles = recordingMenu->addAction(tr("miniSEED files..."));
    QAction* openArchive = recordingMenu->addAction(tr("SDS archive..."));
    actionOpen_recording->setMenu(recordingMenu);
    toolBar->addAction(actionFind_recorders);
    toolBar->addAction(actionOpen_recording);
    toolBar->addAction(actionSettings);
    // A click on the button itself counts as its first menu entry, so choosing files takes one
    // click and the archive is reached through the menu.
    connect(actionOpen_recording, &QAction::triggered, openFiles, &QAction::trigger);
    connect(openFiles, &QAction::triggered, this, [this] {
        // The pattern *.D.* matches day files named as in an SDS archive, for example
        // XX.STA.00.HHZ.D.2024.032, which carry no miniSEED extension. A cancelled dialog returns
        // an empty list and opens no tab.
        const QStringList files = QFileDialog::getOpenFileNames(this, tr("Open miniSEED files"), QString(), tr("miniSEED (*.mseed *.miniseed *.D.* *);;All files (*)"));
        if (!files.isEmpty())
            openRecording(files);
    });
    connect(openArchive, &QAction::triggered, this, [this] {
        // An archive is passed on as a list holding only its root folder. Cancelling gives an
        // empty string, which must not become a one-element list.
        const QString root = QFileDialog::getExistingDirectory(this, tr("Open an SDS archive (its root folder)"));
        if (!root.isEmpty())
            openRecording({root});
    });

    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(2, 2, 2, 2);
    tabWidget = new QTabWidget(central);
    tabWidget->setObjectName("tabWidget");
    tabWidget->setTabsClosable(true);
    tabWidget->setDocumentMode(false);
    tabWidget->setUsesScrollButtons(true);
    tabWidget->setElideMode(Qt::ElideRight);
    buildPageList();
    grid->addWidget(tabWidget, 0, 0);
    setCentralWidget(central);

    auto* statusbar = new QStatusBar(this);
    statusbar->setObjectName("statusbar");
    setStatusBar(statusbar);

    connect(actionNew_connection, &QAction::triggered, this, &MainWindow::newConnection);
    connect(actionSettings, &QAction::triggered, this, &MainWindow::showSettingsDialog);
    connect(actionAddress_book, &QAction::triggered, this, &MainWindow::showAddressBook);
    connect(actionFind_recorders, &QAction::triggered, this, &MainWindow::showFindRecorders);
    // Connected to closeTabIfAllowed(), which asks first. The window's own tabCloseRequested(),
    // despite sharing the signal's name, closes without a question.
    connect(tabWidget, &QTabWidget::tabCloseRequested, this, &MainWindow::closeTabIfAllowed);
}

// With many pages the tab bar scrolls: the Overview and the list of open pages stay in its corners.
void MainWindow::buildPageList() {
    auto* home = new QToolButton(tabWidget);
    home->setObjectName("b_overview");
    home->setText(tr("Overview"));
    home->setAutoRaise(true);
    connect(home, &QToolButton::clicked, this, [this] { tabWidget->setCurrentIndex(0); });
    tabWidget->setCornerWidget(home, Qt::TopLeftCorner);
    auto* pages = new QToolButton(tabWidget);
    pages->setObjectName("b_pages");
    pages->setText(tr("Pages"));
    pages->setToolTip(tr("The open pages"));
    pages->setAutoRaise(true);
    pages->setPopupMode(QToolButton::InstantPopup);
    pageList_ = new QMenu(pages);
    pageList_->setObjectName("m_pages");
    pages->setMenu(pageList_);
    // The menu is filled anew each time it opens, because its entries capture tab indices: with
    // one tab closed, an entry kept from before would lead to the neighbour of the page it names.
    // Icons are copied too, so a lost line shows its warning in the list.
    connect(pageList_, &QMenu::aboutToShow, this, [this] {
        pageList_->clear();
        for (int i = 0; i < tabWidget->count(); ++i)
            pageList_->addAction(tabWidget->tabIcon(i), tabWidget->tabText(i), this, [this, i] { tabWidget->setCurrentIndex(i); });
    });
    tabWidget->setCornerWidget(pages, Qt::TopRightCorner);
}

// Titles of the tabs that belong to a recorder, in tab order. The Overview and recordings are no
// WidgetContainer, and a container without an address is passed over.
QStringList MainWindow::openPages() const {
    QStringList titles;
    for (int i = 0; i < tabWidget->count(); ++i)
        if (const WidgetContainer* container = containerAt(i); container && !container->address().isEmpty())
            titles << tabWidget->tabText(i);
    return titles;
}

// Includes recorders connected without a page, which openPages() leaves out. Sorted because a QSet
// has no defined order, so the same set gives the same list on each call.
QStringList MainWindow::heldAddresses() const {
    QStringList addresses(held_.begin(), held_.end());
    addresses.sort();
    return addresses;
}

// The tab goes into the tab widget directly, without a WidgetContainer. containerAt() therefore
// gives null for it, and the code that looks for recorders passes over it. Opening the same paths
// twice makes two tabs.
void MainWindow::openRecording(const QStringList& paths) {
    auto* tab = new RecordingTab(paths);
    tab->setObjectName("recordingTab");
    tabWidget->setCurrentIndex(tabWidget->addTab(tab, tab->title()));
}

// The first tab, never closed: every recorder open or remembered.
void MainWindow::buildOverview() {
    // The book and the model come first because the widget, the batch menu and the lambdas below
    // use them. The window is their parent, so they outlive a single recorder's page.
    addressBook_ = new AddressBook(this);
    overviewModel_ = new OverviewModel(this);
    // Captures its own copy of the controller pointer and not the window, so the function does not
    // reach through the window's members when the model calls it.
    overviewModel_->setLinkHealthSource([controller = controller_](const QString& address) { return controller->linkHealth(address); });
    overview_ = new OverviewWidget(overviewModel_);
    overview_->setObjectName("overview");
    // Index 0 is relied on elsewhere: the corner button and the constructor select it by number,
    // and the destructor closes tabs from index 1 on. Nothing may be inserted in front of it.
    tabWidget->insertTab(0, overview_, tr("Overview"));
    for (const auto side : {QTabBar::LeftSide, QTabBar::RightSide})
        if (QWidget* button = tabWidget->tabBar()->tabButton(0, side)) {
            // Which side carries the close button depends on the platform's style, so both are
            // tried. Taking the button off the tab does not delete it, hence the separate
            // deleteLater().
            tabWidget->tabBar()->setTabButton(0, side, nullptr);
            button->deleteLater();
        }
    // Connected before load() below, so that a change reported while the book loads already
    // reaches the model.
    connect(addressBook_, &AddressBook::changed, this, [this] { overviewModel_->setRemembered(addressBook_->entries()); });
    addressBook_->load();
    connect(overview_, &OverviewWidget::openRequested, this, [this](const QString& address) { openRecorder(address); });
    batchMenu_ = new BatchActionsMenu(controller_->deviceManager(), [this] { return overview_->selectedAddresses(); }, overview_);
    overview_->setBatchMenu(batchMenu_);
    batchMenu_->setNameOf([this](const QString& address) { return overviewModel_->nameOf(address); });
    connect(batchMenu_, &BatchActionsMenu::batchStarted, this, &MainWindow::trackBatch);
    // Connecting from the Overview opens no page. The recorder is held and polled, and
    // openRecorder() can show its page later over the same connection.
    connect(overview_, &OverviewWidget::connectRequested, this, [this](const QStringList& addresses) {
        for (const QString& address : addresses)
            connectRecorder(address);
    });
    connect(overview_, &OverviewWidget::disconnectRequested, this, &MainWindow::disconnectRecorders);
    connect(overview_, &OverviewWidget::closePagesRequested, this, &MainWindow::closePages);
}

// Follows a batch from its start to its end: runningBatches_ is what the close questions look at,
// and the activity entries tell the Overview which recorders are busy. The dialog's address makes
// the key, so two batches working on one recorder keep separate entries.
void MainWindow::trackBatch(BatchDialog* dialog) {
    runningBatches_.insert(dialog);
    // The Overview says which recorders the batch is working on.
    const QString key = QStringLiteral("batch %1").arg(quintptr(dialog));
    const QString title = dialog->windowTitle();
    // The lambdas hold key and title by value and do not touch the dialog, so they need nothing
    // from it when a recorder starts or finishes.
    connect(&dialog->runner(), &BatchRunner::recorderStarted, this,
            [this, key, title](int, const QString& address) { overviewModel_->setActivity(address, key, tr("batch: %1").arg(title)); });
    connect(&dialog->runner(), &BatchRunner::recorderFinished, this,
            [this, key](int, const BatchResult& result) { overviewModel_->setActivity(result.address, key, {}); });
    // Those that started as the batch did.
    for (const BatchResult& result : dialog->runner().results())
        if (dialog->runner().underWay(result.address))
            overviewModel_->setActivity(result.address, key, tr("batch: %1").arg(title));
    // Reached from both finished and destroyed. Whichever comes first removes the dialog from the
    // set; the second finds nothing to remove and returns, so the window's close is scheduled
    // once. After destroyed the pointer serves only as a key and must not be dereferenced.
    const auto ended = [this, dialog] {
        if (!runningBatches_.remove(dialog))
            return;
        if (closeWindowAfterBatches_ && runningBatches_.isEmpty()) {
            closeWindowAfterBatches_ = false;
            // The close waits for the event loop, so that the dialog's signal has returned before
            // the window starts to go. With runningBatches_ empty by then, closeEvent() passes the
            // batch check and goes on to the pages.
            QTimer::singleShot(0, this, &QWidget::close);
        }
    };
    connect(dialog, &BatchDialog::finished, this, ended);
    connect(dialog, &QObject::destroyed, this, ended);
}

// Answers true only when no batch is running. Agreeing to cancel still gives false: the present
// close is refused, and the last batch to end, seen in trackBatch(), closes the window again.
bool MainWindow::batchesAllowClose() {
    if (runningBatches_.isEmpty())
        return true;
    if (closeWindowAfterBatches_)
        return false; // asked already; the window closes once they have ended
    QStringList titles;
    for (BatchDialog* dialog : std::as_const(runningBatches_))
        titles << dialog->windowTitle();
    titles.sort();
    const QString text =
        tr("A batch action is still running (%1). Closing the window cancels it: recorders not yet started are left as "
           "they are, those under way finish their exchange first. Close the window?")
            .arg(titles.join(QStringLiteral(", ")));
    if (!prompts_->confirm(this, tr("Batch action running"), text))
        return false;
    LOG(INFO) << "Window closed during a batch action: cancelling it";
    // Set before the dialogs are rejected, because a batch that ends at once runs the handler from
    // trackBatch() during the loop, and that handler must already know that the window is to
    // close.
    closeWindowAfterBatches_ = true;
    // Iterates over a copy: a dialog that ends inside reject() takes itself out of runningBatches_
    // and would disturb a loop over the set itself.
    for (BatchDialog* dialog : QSet<BatchDialog*>(runningBatches_))
        dialog->reject();
    return false;
}

// Asks only if a running batch is at work on this very recorder; one that has finished with it
// does not stand in the way. The batch is not cancelled by a yes. An empty address means a tab
// with no recorder behind it, such as a recording.
bool MainWindow::batchesAllowDisconnect(const QString& address, const QString& title) {
    if (address.isEmpty())
        return true;
    QStringList titles;
    for (BatchDialog* dialog : std::as_const(runningBatches_))
        if (dialog->runner().underWay(address))
            titles << dialog->windowTitle();
    if (titles.isEmpty())
        return true;
    titles.sort();
    const QString text = tr("%1: the batch action %2 has not ended on this recorder. Closing its tab disconnects it: "
                            "the batch counts it as failed, and a GPS firmware upload stops without its end request. "
                            "Close the tab?")
                             .arg(title, titles.join(QStringLiteral(", ")));
    return prompts_->confirm(this, tr("Batch action running"), text);
}

// The range check matters for an index of -1: widget(-1) is null, which would equal overview_ if
// that were not set yet.
bool MainWindow::isOverview(int index) const { return index >= 0 && tabWidget->widget(index) == overview_; }

// Null for the Overview, for recordings and for an index out of range, so callers test the result
// before using it.
WidgetContainer* MainWindow::containerAt(int index) const { return qobject_cast<WidgetContainer*>(tabWidget->widget(index)); }

// Index of the tab showing the address, whether as placeholder or as page, or -1. An index is good
// only until a tab is added or removed, so callers look it up afresh for each address. A container
// still without content is skipped.
int MainWindow::tabOf(const QString& address) const {
    for (int i = 0; i < tabWidget->count(); ++i) {
        const WidgetContainer* container = containerAt(i);
        if (container && container->widget() && container->address() == address)
            return i;
    }
    return -1;
}

// The form comes to the front, ready for typing: its tab current, the cursor in the address
// field, the remembered address selected so that typing replaces it.
void MainWindow::newConnection() {
    LOG(DEBUG) << "New connection clicked";
    // A form already open is reused, so a second click brings it to the front. Once a connection
    // is requested, the form's container becomes the recorder's tab, and the next call makes a new
    // form.
    for (int i = 0; i < tabWidget->count(); ++i) {
        const WidgetContainer* container = containerAt(i);
        if (container && container->widgetName() == "new_connection") {
            showForm(i);
            return;
        }
    }
    auto* form = new NewConnectionWidget(connectionManager_);
    form->setProperty("widget_name", QStringLiteral("new_connection"));
    auto* container = new WidgetContainer();
    container->setWidget(form);
    const int index = tabWidget->addTab(container, tr("New connection"));
    connect(form, &NewConnectionWidget::connectionRequested, this, &MainWindow::connectionRequested);
    showForm(index);
}

// The index must be that of a container. The cast leaves the focus alone if the container holds
// something other than the form.
void MainWindow::showForm(int index) {
    tabWidget->setCurrentIndex(index);
    if (auto* form = qobject_cast<NewConnectionWidget*>(containerAt(index)->widget()))
        form->focusAddress();
}

void MainWindow::connectionRequested(QString address) {
    LOG(INFO) << "New connection requested by user, address: " << address;
    // One tab per address: a second one would take over the first one's line, and closing either
    // would close the line of both.
    if (const int open = tabOf(address); open >= 0) {
        LOG(INFO) << "Address already open, showing its tab: " << address;
        tabWidget->setCurrentIndex(open);
        return;
    }
    // The form sits in the current tab when it sends its request, so the current container is the
    // one whose content is replaced by the recorder's placeholder or page.
    WidgetContainer* container = qobject_cast<WidgetContainer*>(tabWidget->currentWidget());
    if (!container) {
        LOG(WARNING) << "Error: new connection widget is not in container";
        return;
    }
    // Does nothing if the recorder is already held, for instance after connecting from the
    // Overview. The call below then shows its page at once, provided it has been identified.
    connectRecorder(address);
    showRecorderIn(container, address);
}

// The one place where an address becomes held. An empty or already held address is ignored, so
// callers may pass whole selections without starting a second connection on the same line.
void MainWindow::connectRecorder(const QString& address) {
    if (address.isEmpty() || held_.contains(address))
        return;
    // Entered before the controller is asked, because deviceInitialized() disconnects a recorder
    // that it does not find in held_.
    held_.insert(address);
    overviewModel_->lineRequested(address);
    controller_->connectToDevice(address);
}

// Puts into the container whatever is known of the recorder now: its page if it is identified,
// else a placeholder. The placeholder also serves when installPage() fails, because the device is
// gone or no widget exists for its type.
void MainWindow::showRecorderIn(WidgetContainer* container, const QString& address) {
    if (identified_.contains(address) && installPage(container, address))
        return;
    auto* placeholder = new LoadingWidget();
    placeholder->setProperty("widget_name", QStringLiteral("loading_widget"));
    placeholder->setProperty("address", address);
    // A tab opened between two retries shows the last failure and its reason straight away,
    // without waiting for the next attempt to fail.
    const auto failure = failures_.constFind(address);
    placeholder->setText(failure == failures_.constEnd() ? tr("Connecting...") : tr("Connection failed, retrying..."));
    if (failure != failures_.constEnd())
        placeholder->setDetail(*failure);
    container->setWidget(placeholder);
}

// Replaces the container's content with the recorder's page. On false the container has not been
// touched: showRecorderIn() goes on to a placeholder, while deviceInitialized() leaves in place
// what was there.
bool MainWindow::installPage(WidgetContainer* container, const QString& address) {
    const Device::Ptr device = controller_->deviceManager()->device(address);
    if (!device) {
        LOG(WARNING) << "Device initialized, but it is gone: " << address;
        return false;
    }
    GenericDeviceWidget* page = widgetRegistry_->createWidget(device);
    if (!page) {
        LOG(WARNING) << "Unable to create widget for device: " << device->type();
        return false;
    }
    page->setProperty("address", address);
    // The line may have been lost between the recorder's identification and now.
    page->setLineLost(lostLines_.contains(address));
    container->setWidget(page);
    // A replaced page is a new object, so this connection and those of trackDownloads() are made
    // on each installation.
    connect(page, &GenericDeviceWidget::tabCloseRequest, this, &MainWindow::tabCloseRequest);
    trackDownloads(page, address);
    // The whole row is titled anew, not only this tab: a recorder with the same name as one
    // already open changes the title of both.
    retitleTabs();
    return true;
}

// Passes the progress of the page's file browsers on to the Overview. The key is the same for each
// browser of the page, so their downloads share one entry per recorder.
void MainWindow::trackDownloads(GenericDeviceWidget* page, const QString& address) {
    const QString key = QStringLiteral("download");
    // The model is the connections' context: a page destroyed with the window after the model tells it nothing.
    OverviewModel* model = overviewModel_;
    for (FilesystemBrowser* files : page->findChildren<FilesystemBrowser*>()) {
        connect(files, &FilesystemBrowser::downloadProgress, model, [model, address, key](int file, int count, qint64 done, qint64 total) {
            // A count of 0 stands for the time before the files are known, when "file 0 of 0"
            // would tell the operator nothing.
            if (count == 0) {
                model->setActivity(address, key, tr("download: listing the chosen folders"));
                return;
            }
            // Multiplied before dividing, in 64 bits: 1500 of 4000 bytes gives 150000 / 4000 = 37,
            // where done / total alone would give 0. A total of 0 shows 0 % and avoids the
            // division.
            const int percent = total > 0 ? int(100 * done / total) : 0;
            model->setActivity(address, key, tr("download: file %1 of %2, %3 %").arg(file).arg(count).arg(percent));
        });
        connect(files, &FilesystemBrowser::downloadEnded, model, [model, address, key] { model->setActivity(address, key, {}); });
    }
}

// With show false the page is built in the background and the current tab stays. An address that
// has a tab already gets no second one.
void MainWindow::openRecorder(const QString& address, bool show) {
    if (const int open = tabOf(address); open >= 0) {
        if (show)
            tabWidget->setCurrentIndex(open);
        return;
    }
    LOG(DEBUG) << "Page requested from the overview, address: " << address;
    connectRecorder(address);
    auto* container = new WidgetContainer();
    // Until the recorder names itself, its tab is called as the address book calls it.
    const auto remembered = addressBook_->entry(address);
    const QString title = remembered && !remembered->name.isEmpty() ? remembered->name : address;
    // The tab is added before its content, because installPage() ends in retitleTabs(), which
    // finds only containers already in the tab widget. The other way round, a page shown at once
    // would keep the provisional title.
    const int index = tabWidget->addTab(container, title);
    showRecorderIn(container, address);
    if (show)
        tabWidget->setCurrentIndex(index);
}

// The polls a recorder's page starts, started whether a page opens or not: the Overview shows what
// they bring. A page opened later shares them.
void MainWindow::startPolls(const Device::Ptr& device) {
    // A recorder without the feature gives an empty pointer and is simply not polled for it.
    if (const auto status = device->featureAs<GenericStatusFeature>("status"))
        status->startPeriodicStatusUpdate(StatusWidget::kPollPeriodMs);
    const auto datastream = device->featureAs<GenericDatastreamFeature>("datastream");
    // One model is left out of this poll by name although it may have the feature; its status poll
    // above is started as for the others.
    if (datastream && deviceModelName(device->type()) != QStringLiteral("Morvel-18"))
        datastream->startPeriodicSqnumUpdate(StatusWidget::kPollPeriodMs);
}

void MainWindow::disconnectRecorders(const QStringList& addresses) {
    for (const QString& address : addresses) {
        if (!held_.contains(address))
            continue;
        // With a tab open, closeTabIfAllowed() puts both the batch question and the page's own,
        // and releases the line if the tab goes. Without one, only the batch question remains.
        if (const int index = tabOf(address); index >= 0) {
            closeTabIfAllowed(index);
            continue;
        }
        const QString name = overviewModel_->nameOf(address);
        if (batchesAllowDisconnect(address, name.isEmpty() ? address : name))
            releaseConnection(address);
    }
}

// Closes pages but keeps their connections: the recorders stay in held_, and the Overview can open
// them again without reconnecting. No batch question is needed, as a batch does not lose its line.
void MainWindow::closePages(const QStringList& addresses) {
    for (const QString& address : addresses) {
        const int index = tabOf(address);
        if (index < 0)
            continue;
        WidgetContainer* container = containerAt(index);
        auto* page = container ? qobject_cast<GenericDeviceWidget*>(container->widget()) : nullptr;
        switch (askPageToClose(index)) {
        case GenericDeviceWidget::CloseAnswer::Now: removePageTab(index); break;
        // The mark tells pageClosable() to remove only the tab when the page has finished its
        // exchange; without it the connection would be released as well.
        case GenericDeviceWidget::CloseAnswer::Later: closeOnlyPages_.insert(page); break;
        case GenericDeviceWidget::CloseAnswer::Refused: break;
        }
    }
}

// The counterpart of closeTab() that does not call releaseConnection(). Titles are worked out
// again because a name that was repeated may now be unique and lose its suffix.
void MainWindow::removePageTab(int index) {
    QWidget* page = tabWidget->widget(index);
    tabWidget->removeTab(index);
    if (page)
        page->deleteLater();
    retitleTabs();
    if (tabWidget->count() == 1 && !closeWindowAfterPages_)
        newConnection();
}

// Forgets what the window knows of the address, then ends the connection. Clearing failures_ and
// the line sets keeps a later connection to the same address from starting with old news. The
// argument must not refer to an element of held_ itself, since the first statement removes that
// element.
void MainWindow::releaseConnection(const QString& address) {
    held_.remove(address);
    identified_.remove(address);
    failures_.remove(address);
    lostLines_.remove(address);
    brokenLines_.remove(address);
    silentLines_.remove(address);
    LOG(DEBUG) << "Requested device close: " << address;
    controller_->disconnectDevice(address);
    overviewModel_->lineClosed(address);
}

// Every scheme is retried: a USB or FTDI recorder that cannot be opened now (held by another
// program, not permitted yet, unplugged for a moment) may be opened later, as a TCP recorder may
// come to listen. The reason stays below the text until the next failure or success.
void MainWindow::connectionFailed(QString address, QString reason) {
    // The Overview hears of the failure before the check of held_, so it is told even when the
    // window has let the address go.
    overviewModel_->lineFailed(address, reason);
    if (!held_.contains(address)) {
        LOG(DEBUG) << "Connection failed, but container already closed (" << address << ")";
        return;
    }
    failures_.insert(address, reason);
    if (const int index = tabOf(address); index >= 0)
        if (auto* placeholder = qobject_cast<LoadingWidget*>(containerAt(index)->widget())) {
            placeholder->setText(tr("Connection failed, retrying..."));
            placeholder->setDetail(reason);
        }
    // Each failure schedules one further attempt, so the retries go on until one succeeds or the
    // address is released. With the window as context, a timer still pending when it is destroyed
    // does not fire.
    QTimer::singleShot(retryInterval_, this, [this, address] { retryConnection(address); });
}

void MainWindow::retryConnection(const QString& address) {
    // A connection closed while its retry was pending must not come back behind the operator's back.
    if (!held_.contains(address)) {
        LOG(DEBUG) << "Connection retry dropped, container closed (" << address << ")";
        return;
    }
    controller_->connectToDevice(address);
}

// Called for a first identification and again after a restart, so each step has to bear
// repetition: the sets take the address twice without harm, and an open page is replaced by a new
// one.
void MainWindow::deviceInitialized(QString address) {
    LOG(TRACE) << "";
    if (!held_.contains(address)) {
        LOG(WARNING) << "Device initialized, but no widget was created for it";
        // Closed while the connection was under way: nothing would ever disconnect it.
        controller_->disconnectDevice(address);
        return;
    }
    const Device::Ptr device = controller_->deviceManager()->device(address);
    if (!device) {
        LOG(WARNING) << "Device initialized, but it is gone: " << address;
        return;
    }
    identified_.insert(address);
    failures_.remove(address);
    // Before the page, so that the overview hears the answers to the page's first requests.
    overviewModel_->recorderInitialized(device);
    // Started before a page is looked for, so a recorder connected from the Overview without a
    // page is polled too.
    startPolls(device);
    // A remembered recorder seen for the first time: the book learns its serial number.
    if (const auto remembered = addressBook_->entry(address); remembered && !remembered->serial)
        addressBook_->add({{}, address, device->serial()});
    // A page open for it (connecting, or the recorder's page before a restart) shows it now.
    if (const int index = tabOf(address); index >= 0)
        installPage(containerAt(index), address);
}

// A recorder's tab is called by its name; names that repeat (recorders set up alike) get the
// serial number, and where that repeats too, the address.
void MainWindow::retitleTabs() {
    struct Titled {
        int index;
        Device::Ptr device;
        QString title;
    };
    std::vector<Titled> pages;
    for (int i = 0; i < tabWidget->count(); ++i) {
        const WidgetContainer* container = containerAt(i);
        if (!container || !qobject_cast<GenericDeviceWidget*>(container->widget()))
            continue;
        // A page whose device the manager no longer has keeps its present title and takes no part
        // in the comparison.
        if (Device::Ptr device = controller_->deviceManager()->device(container->address()))
            pages.push_back({i, device, device->displayName()});
    }
    const auto repeated = [&pages](const QString& title) {
        return std::count_if(pages.begin(), pages.end(), [&title](const Titled& p) { return p.title == title; }) > 1;
    };
    for (const auto& tell : std::initializer_list<std::function<QString(const Device&)>>{
             [](const Device& d) { return QString::fromStdString(fmt::format("{:08x}", d.serial())); },
             [](const Device& d) { return d.address(); }}) {
        // Repeats are noted for the whole list before a title changes. Renaming on the way would
        // make the last of two equal names look unique, and it would stay without its suffix.
        std::vector<bool> again;
        for (const Titled& page : pages)
            again.push_back(repeated(page.title));
        for (size_t i = 0; i < pages.size(); ++i)
            if (again[i])
                pages[i].title = pages[i].device->displayName() + QStringLiteral(" (%1)").arg(tell(*pages[i].device));
    }
    for (const Titled& page : pages) {
        tabWidget->setTabText(page.index, page.title);
        if (auto* widget = qobject_cast<GenericDeviceWidget*>(containerAt(page.index)->widget()))
            widget->setRecorderName(page.title);
        tabWidget->setTabToolTip(page.index, QStringLiteral("%1\nserial %2\n%3")
                                                 .arg(page.device->displayName())
                                                 .arg(QString::fromStdString(fmt::format("{:08x}", page.device->serial())))
                                                 .arg(page.device->address()));
    }
}

// A line counts as lost while it is in brokenLines_ or silentLines_. If it breaks and also falls
// silent, restoring the connection leaves it lost, and only the recorder's answer clears it; in
// the other order the restored connection does.
void MainWindow::connectionLost(QString lineId) {
    brokenLines_.insert(lineId);
    showLineLost(lineId, true);
}

// A connection restored to a recorder that still does not answer is no better than the lost one.
void MainWindow::connectionRestored(QString lineId) {
    brokenLines_.remove(lineId);
    showLineLost(lineId, silentLines_.contains(lineId));
}

void MainWindow::lineSilent(QString lineId) {
    silentLines_.insert(lineId);
    showLineLost(lineId, true);
}

void MainWindow::lineAnswering(QString lineId) {
    silentLines_.remove(lineId);
    showLineLost(lineId, brokenLines_.contains(lineId));
}

// The recorder took the connection but did not say who it is: the tab says why and waits, as the
// initializer tries again; nothing is shown or stored as its identity.
void MainWindow::identificationFailed(QString address, QString reason) {
    overviewModel_->lineFailed(address, reason);
    const int index = tabOf(address);
    if (index < 0)
        return;
    if (auto* placeholder = qobject_cast<LoadingWidget*>(containerAt(index)->widget())) {
        placeholder->setText(tr("Not identified, trying again..."));
        placeholder->setDetail(reason);
    }
}

// Brings the model, lostLines_, the tab's icon and the page to the same state. The model is told
// even of a line not held here. lostLines_ is kept for recorders without a page, so that
// installPage() can grey one opened later.
void MainWindow::showLineLost(const QString& lineId, bool lost) {
    if (lost)
        overviewModel_->lineLost(lineId);
    else
        overviewModel_->lineRestored(lineId);
    if (!held_.contains(lineId))
        return;
    if (lost)
        lostLines_.insert(lineId);
    else
        lostLines_.remove(lineId);
    const int index = tabOf(lineId);
    if (index < 0)
        return;
    tabWidget->setTabIcon(index, lost ? QIcon(":images/warning.png") : QIcon());
    // A placeholder has no values to grey; its tab icon says it all.
    if (auto* page = qobject_cast<GenericDeviceWidget*>(containerAt(index)->widget()))
        page->setLineLost(lost);
}

// Closes a tab without asking, for callers that have the answer already. It neither retitles the
// rest nor puts up a form; closeTab() adds both.
void MainWindow::tabCloseRequested(int index) {
    if (isOverview(index))
        return;
    WidgetContainer* container = containerAt(index);
    // Read before the connection is released and the tab removed. An empty address, as for a form
    // or a recording, means there is no line to release.
    const QString address = container ? container->address() : QString();
    LOG(TRACE) << address;
    if (!address.isEmpty())
        releaseConnection(address);
    QWidget* page = tabWidget->widget(index);
    tabWidget->removeTab(index);
    // The request may come from inside the page (its close signal): delete it once that returns.
    if (page)
        page->deleteLater();
}

// Asks the page in the tab, if there is one; a form, placeholder, recording or the Overview
// answers Now. For Later it also arranges the resumption through closeWhenClosable(), so callers
// need not wait themselves.
GenericDeviceWidget::CloseAnswer MainWindow::askPageToClose(int index) {
    WidgetContainer* container = containerAt(index);
    auto* page = container ? qobject_cast<GenericDeviceWidget*>(container->widget()) : nullptr;
    if (!page)
        return GenericDeviceWidget::CloseAnswer::Now;
    // Brought to the front before it is asked, so the operator sees the page that the question is
    // about. After a refusal it is shown as well, since a tab may refuse for reasons other than
    // unsaved changes.
    if (!page->unsavedTabs().isEmpty())
        tabWidget->setCurrentIndex(index);
    const GenericDeviceWidget::CloseAnswer answer = page->confirmClose();
    if (answer == GenericDeviceWidget::CloseAnswer::Refused)
        tabWidget->setCurrentIndex(index);
    if (answer == GenericDeviceWidget::CloseAnswer::Later)
        closeWhenClosable(page);
    return answer;
}

void MainWindow::closeWhenClosable(GenericDeviceWidget* page) {
    // A page asked again while it finishes its exchange must not be connected twice, or
    // pageClosable() would run twice for one signal.
    if (closingPages_.contains(page))
        return;
    closingPages_.insert(page);
    connect(page, &GenericDeviceWidget::closable, this, [this, page] { pageClosable(page); });
}

void MainWindow::pageClosable(GenericDeviceWidget* page) {
    closingPages_.remove(page);
    // The remove() stands first so that the mark is cleared in either case. When the window is
    // closing too, the page goes together with its connection, whatever was asked for before.
    const bool keepConnected = closeOnlyPages_.remove(page) && !closeWindowAfterPages_;
    // Searched by pointer, since tabs may have been opened or closed while the page was finishing
    // and an index from then could mean another tab.
    for (int i = 0; i < tabWidget->count(); ++i)
        if (containerAt(i) && containerAt(i)->widget() == page) {
            if (keepConnected)
                removePageTab(i);
            else
                closeTab(i);
            break;
        }
    // The last page that was waited for closes the window. This enters closeEvent() again, where
    // the pages in agreedPages_ are passed over.
    if (closeWindowAfterPages_ && closingPages_.isEmpty())
        close();
}

void MainWindow::closeTabIfAllowed(int index) {
    if (isOverview(index))
        return;
    // Asked before the page is, so a no leaves the page without a question of its own and without
    // a close it has begun to prepare for.
    if (!batchesAllowDisconnect(containerAt(index) ? containerAt(index)->address() : QString(), tabWidget->tabText(index)))
        return;
    // Refused and Later both leave the tab open for now; after Later, pageClosable() closes it.
    if (askPageToClose(index) == GenericDeviceWidget::CloseAnswer::Now)
        closeTab(index);
}

void MainWindow::closeTab(int index) {
    tabCloseRequested(index);
    retitleTabs();
    // Never the overview alone: the form is where the operator goes on.
    if (tabWidget->count() == 1 && !closeWindowAfterPages_)
        newConnection();
}

// May run several times for one wish to close: batches or pages that need time make it ignore the
// event, and their end calls close() again. The event is accepted once no batch runs, no page
// refuses and closingPages_ is empty.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (!batchesAllowClose()) {
        event->ignore();
        return;
    }
    for (int i = 0; i < tabWidget->count(); ++i) {
        WidgetContainer* container = containerAt(i);
        auto* page = container ? qobject_cast<GenericDeviceWidget*>(container->widget()) : nullptr;
        // While the window waits for a page to finish, the pages that agreed are not asked again.
        if (page && agreedPages_.contains(page))
            continue;
        if (askPageToClose(i) == GenericDeviceWidget::CloseAnswer::Refused) {
            // Asked again next time: the operator may go on working on the pages that agreed.
            agreedPages_.clear();
            closeWindowAfterPages_ = false;
            event->ignore();
            return;
        }
        // Pages that answered Now and those that answered Later are both noted, so the repeated
        // close does not put the same question twice.
        if (page)
            agreedPages_.insert(page);
    }
    if (!closingPages_.isEmpty()) {
        // Makes pageClosable() call close() after the last page, and keeps closeTab() and
        // removePageTab() from putting up a new form in a window that is going.
        closeWindowAfterPages_ = true;
        event->ignore();
        return;
    }
    agreedPages_.clear();
    event->accept();
}

void MainWindow::tabCloseRequest() {
    const int index = tabWidget->currentIndex();
    if (index >= 0 && !isOverview(index))
        closeTab(index);
}

void MainWindow::showSettingsDialog() {
    SettingsDialog dialog(this);
    dialog.exec();
}

void MainWindow::showAddressBook() {
    AddressBookDialog dialog(addressBook_, this);
    // Offers the recorders selected in the Overview whose line state is other than NotConnected.
    // The selection is read when the dialog calls the function, not when it opens.
    dialog.setConnectedRecorders([this] {
        QVector<AddressBook::Entry> entries;
        for (const QString& address : overview_->selectedAddresses()) {
            const int row = overviewModel_->rowOf(address);
            if (overviewModel_->lineState(row) != OverviewModel::LineState::NotConnected)
                if (const auto entry = overviewModel_->entryAt(row))
                    entries.push_back(*entry);
        }
        return entries;
    });
    connect(&dialog, &AddressBookDialog::connectRequested, this, [this](const QStringList& addresses) {
        for (const QString& address : addresses)
            connectRecorder(address);
    });
    dialog.exec();
}

// As with the address book, the recorders chosen are connected without opening pages, and those
// already held are passed over by connectRecorder(). The dialog lives on the stack, so its
// connection ends with this call.
void MainWindow::showFindRecorders() {
    FindRecordersDialog dialog(addressBook_, this);
    connect(&dialog, &FindRecordersDialog::connectRequested, this, [this](const QStringList& addresses) {
        for (const QString& address : addresses)
            connectRecorder(address);
    });
    dialog.exec();
}
