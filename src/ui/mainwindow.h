#pragma once

#include "io/connectionmanager.h"
#include "ui/common/operatorprompts.h"
#include "ui/devicewidgetregistry.h"
#include "ui/genericdevicewidget.h"
#include "ui/mainwindowcontroller.h"

#include <QMainWindow>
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
class QTabWidget;
class QToolBar;
class WidgetContainer;

// The program's window: one tab per connection, from the new-connection form through the
// "Connecting..." placeholder to the recorder's page.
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

    // The recorder's tab to the front, or, for an address not open, a new tab connecting it (in
    // front only when `show`).
    void openRecorder(const QString& address, bool show = true);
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
    // True when no batch runs on the tab's recorder, or the operator closes it anyway.
    bool batchesAllowTabClose(int index);
    // Turns the tab into the "Connecting..." placeholder and asks for the connection.
    void startConnecting(WidgetContainer* container, const QString& address);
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
    // Lines of open tabs that are lost now.
    QSet<QString> lostLines_;
    // Lines whose connection is broken, and lines whose recorder has stopped answering: either
    // shows the line lost.
    QSet<QString> brokenLines_;
    QSet<QString> silentLines_;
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
};
