#pragma once

#include "io/connectionmanager.h"
#include "ui/common/operatorprompts.h"
#include "ui/devicewidgetregistry.h"
#include "ui/genericdevicewidget.h"
#include "ui/mainwindowcontroller.h"

#include <QMainWindow>
#include <QHash>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>

class AddressBook;
class BatchActionsMenu;
class BatchDialog;
class OverviewModel;
class OverviewWidget;
class QAction;
class QMenu;
class QTabWidget;
class QToolBar;
class WidgetContainer;

// The program's window: the Overview tab, the fleet's home, then the pages the operator opened,
// each going from the new-connection form or the "Connecting..." placeholder to the recorder's
// page. Connecting a recorder opens no page; the window holds its connection, with or without a
// page, until it is disconnected (a page's close button, "Disconnect selected").
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryInterval{10000};

    MainWindow(const ConnectionManager::Ptr& connectionManager, const MainWindowController::Ptr& controller,
               const DeviceWidgetRegistry::Ptr& widgetRegistry, QWidget* parent = nullptr);
    // Closes every tab, so every recorder is disconnected.
    ~MainWindow() override;

    // Pause between the attempts to connect an address that failed.
    void setRetryInterval(std::chrono::milliseconds interval) { retryInterval_ = interval; }

    // The recorder's page to the front (only when `show`), or, for an address without one, a new
    // page, connecting the recorder first if it is not.
    void openRecorder(const QString& address, bool show = true);
    // Connects the recorder without opening its page; the Overview shows it.
    void connectRecorder(const QString& address);
    // Disconnects the recorders; their pages close (a page with unsaved work, or a batch under way
    // on the recorder, asks first).
    void disconnectRecorders(const QStringList& addresses);
    // Closes the recorders' pages; they stay connected.
    void closePages(const QStringList& addresses);
    // The addresses whose connection the window holds.
    QStringList heldAddresses() const;
    // The titles of the open recorder pages, in tab order.
    QStringList openPages() const;
    OverviewWidget* overview() const { return overview_; }
    OverviewModel* overviewModel() const { return overviewModel_; }
    BatchActionsMenu* batchMenu() const { return batchMenu_; }
    // The window's own questions (a running batch at close); tests answer them.
    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }
    AddressBook* addressBook() const { return addressBook_; }

    // A tab with the recording in miniSEED files or an SDS archive (a folder): its traces and PPSD.
    void openRecording(const QStringList& paths);

public Q_SLOTS:
    void newConnection();
    void connectionRequested(QString address);
    void deviceInitialized(QString address);
    void showSettingsDialog();
    void tabCloseRequested(int index);
    void tabCloseRequest();
    void connectionFailed(QString address, QString reason);
    void connectionLost(QString lineId);
    void connectionRestored(QString lineId);
    void identificationFailed(QString address, QString reason);
    void lineSilent(QString lineId);
    void lineAnswering(QString lineId);
    void showAddressBook();
    void showFindRecorders();

protected:
    // Every page may keep the window open (unsaved work it asks about).
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void buildOverview();
    void trackBatch(BatchDialog* dialog);
    // True when no batch runs; otherwise asks, cancels them on yes and closes after them.
    bool batchesAllowClose();
    // True when no batch runs on the recorder, or the operator disconnects it anyway.
    bool batchesAllowDisconnect(const QString& address, const QString& title);
    // The recorder's page in the container when it is identified, else the placeholder.
    void showRecorderIn(WidgetContainer* container, const QString& address);
    // The recorder's page in the container; false when there is no device for it.
    bool installPage(WidgetContainer* container, const QString& address);
    // The Overview says what the page's downloads are doing while they run.
    void trackDownloads(GenericDeviceWidget* page, const QString& address);
    // Ends the connection the window holds, with or without a page.
    void releaseConnection(const QString& address);
    // Removes the tab; its recorder stays connected.
    void removePageTab(int index);
    void buildPageList();
    void startPolls(const Device::Ptr& device);
    bool isOverview(int index) const;
    // The tab's close button: the page may keep its tab open.
    void closeTabIfAllowed(int index);
    // Closes the tab as the operator asked; the last one leaves the new-connection form.
    void closeTab(int index);
    void retitleTabs();
    // Asks the tab's page; a page that closes later is closed (with the window, when that was
    // asked) once it sends closable().
    GenericDeviceWidget::CloseAnswer askPageToClose(int index);
    void closeWhenClosable(GenericDeviceWidget* page);
    void pageClosable(GenericDeviceWidget* page);
    WidgetContainer* containerAt(int index) const;
    // The tab whose held widget carries this address, or -1.
    int tabOf(const QString& address) const;
    void retryConnection(const QString& address);
    // Makes the new-connection form's tab current, ready for typing.
    void showForm(int index);
    // The tab icon, and on a recorder's page its lost-line bar.
    void showLineLost(const QString& lineId, bool lost);

    const ConnectionManager::Ptr connectionManager_;
    const MainWindowController::Ptr controller_;
    const DeviceWidgetRegistry::Ptr widgetRegistry_;
    std::chrono::milliseconds retryInterval_ = kRetryInterval;
    // Connections the window holds, with or without a page; those identified; the last failure
    // of those not connected.
    QSet<QString> held_;
    QSet<QString> identified_;
    QHash<QString, QString> failures_;
    // Lines of held connections that are lost now.
    QSet<QString> lostLines_;
    // Lines whose connection is broken, and lines whose recorder has stopped answering: either
    // shows the line lost.
    QSet<QString> brokenLines_;
    QSet<QString> silentLines_;
    // Pages closing later whose recorder stays connected.
    QSet<GenericDeviceWidget*> closeOnlyPages_;
    // Pages finishing an exchange before they close, and whether the window closes after them.
    QSet<GenericDeviceWidget*> closingPages_;
    bool closeWindowAfterPages_ = false;
    // Pages that agreed to a window close that waits for others.
    QSet<GenericDeviceWidget*> agreedPages_;
    // Batches whose recorders have not all ended, and whether the window closes once they have.
    QSet<BatchDialog*> runningBatches_;
    bool closeWindowAfterBatches_ = false;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();

    QToolBar* toolBar = nullptr;
    QAction* actionNew_connection = nullptr;
    QAction* actionSettings = nullptr;
    QAction* actionAddress_book = nullptr;
    QAction* actionFind_recorders = nullptr;
    QAction* actionOpen_recording = nullptr;
    AddressBook* addressBook_ = nullptr;
    OverviewModel* overviewModel_ = nullptr;
    OverviewWidget* overview_ = nullptr;
    BatchActionsMenu* batchMenu_ = nullptr;
    QTabWidget* tabWidget = nullptr;
    QMenu* pageList_ = nullptr;
};
