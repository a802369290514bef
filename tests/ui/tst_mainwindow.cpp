/*
 * Drives the main window as an operator would, against simulated recorders that listen on loopback
 * TCP addresses, and checks tabs, pages, prompts and connections. Before a test, the settings are
 * emptied and a fresh set of program objects is built; afterwards that set goes first and the
 * simulated recorders after it. A typical test starts a recorder, connects to it from a "New
 * connection" tab and polls until the placeholder in that tab has given way to the recorder's
 * page. Widgets are found by object name and replies come through the event loop, so what follows
 * from a click directly is compared at once, while what depends on a recorder is awaited with the
 * QTRY macros.
 */
#include "device/devicemanager.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simserver.h"
#include "support/logcapture.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "simrecorderfeatures.h"
#include "ui/morvel8/morvel8calibrationwidget.h"
#include "scriptedprompts.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/settingspage.h"
#include "ui/common/timetableeditor/timetableeditor.h"
#include "ui/genericdevicewidget.h"
#include "ui/loadingwidget.h"
#include "ui/mainwindow.h"
#include "ui/programobjects.h"
#include "ui/morvel18/morvel18widgetfactory.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"
#include "ui/newconnectionwidget.h"
#include "ui/statuswidget.h"
#include "ui/temporarysettings.h"
#include "ui/widgetcontainer.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QtTest>
#include <boost/signals2/signal.hpp>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Given to the window as its retry interval, short so that tests can sit through several retries.
// One test waits four of these, 800 ms, to see that no further attempt comes.
constexpr auto kRetry = 200ms;

// Stands in for the USB and FTDI services: nothing can be opened, hot-plug events are raised by hand.
class HotplugLineService : public LineService {
public:
    void start() override {}
    void stop() override {}
    // The message is part of the tests: it is expected word for word as the placeholder's detail
    // and as the second argument of connectionFailed.
    IoLine::Ptr openLine(const LineAddress&) override { throw std::runtime_error("the recorder cannot be opened"); }
    void closeLine(const IoLine::Ptr&) override {}
    // The handler stays subscribed until the returned connection is disconnected.
    boost::signals2::connection subscribeHotplug(HotplugHandler handler) override { return hotplug.connect(std::move(handler)); }

    // The signal runs its handlers in the calling thread before this returns. The tests still poll
    // for the list of recorders, as the news need not have reached the form by then.
    void attach(const std::string& address) { hotplug(address, HotplugEvent::Attached); }
    void detach(const std::string& address) { hotplug(address, HotplugEvent::Detached); }

private:
    boost::signals2::signal<void(const std::string&, HotplugEvent)> hotplug;
};

// The objects of the program, built as its entry point builds them, over loopback TCP and stand-in
// USB/FTDI services, without features; released in the entry point's order too.
struct Shell {
    // The members are initialised before this body runs, so the window exists already. The
    // interval is set before a test can ask for a connection.
    Shell() {
        window->setRetryInterval(kRetry);
        window->show();
    }
    // Called from the initialiser of program, so it may read just the members declared above that
    // one: usb, tcp and ftdi.
    ProgramObjects::Options options() {
        ProgramObjects::Options options;
        options.services = LineServices{usb, tcp, ftdi};
        options.reactorTiming = ReactorTiming{1000ms, 1000ms, 3000ms};
        // The registry starts empty. A test whose page needs a feature adds the factory through
        // features before it connects.
        options.features = std::make_shared<FeatureFactoryRegistry>();
        return options;
    }
    void stop() { program.stop(); }

    // The order of these members matters: the services must exist when options() is called for
    // program, and program must exist before the references below bind to its members. Destruction
    // runs the other way, so program goes before this object's hold on the services.
    std::shared_ptr<HotplugLineService> usb = std::make_shared<HotplugLineService>();
    std::shared_ptr<HotplugLineService> ftdi = std::make_shared<HotplugLineService>();
    std::shared_ptr<TcpLineService> tcp = std::make_shared<TcpLineService>(ReconnectTiming{20ms, 100ms, 60s});
    ProgramObjects program{options()};
    const ConnectionManager::Ptr& connections = program.connectionManager;
    const FeatureFactoryRegistry::Ptr& features = program.featureRegistry;
    const DeviceManager::Ptr& devices = program.deviceManager;
    const MainWindowController::Ptr& controller = program.controller;
    // A non-const reference to the program's own pointer: resetting it, as
    // closingTheWindowDisconnectsEveryRecorder does, releases the program's window and not a copy
    // of the pointer.
    std::shared_ptr<MainWindow>& window = program.window;
};

QString addressOf(const SimServer& server) {
    return QString("tcp://%1:%2").arg(QString::fromStdString(server.address())).arg(server.port());
}

// The remaining fields keep their defaults. A test that needs a serial number sets it on the
// result before starting the recorder.
RecorderIdentity identity(uint32_t type, const QString& name) {
    RecorderIdentity id;
    id.typeCode = type;
    id.name = name;
    return id;
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each row of a data-driven one. A slot whose name ends in _data supplies the rows for the slot
// named without that ending.
class MainWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }
    void init() {
        // Must come before the window is built: the connection form reads the remembered address
        // when it is constructed, so a value left by an earlier test would show up in it.
        settings_.clear();
        shell_ = std::make_unique<Shell>();
    }
    void cleanup() {
        // The program goes first, while its recorders still answer. The other way round, it would
        // see its lines break and start to reconnect during the teardown. Qt Test calls this after
        // a failed test too.
        shell_.reset();
        recorders_.clear();
    }

    void atMostOneNewConnectionTab() {
        // The window starts with two tabs, the form being the one at index 1. Many tests below
        // count on that index.
        QCOMPARE(tabs()->count(), 2);
        QCOMPARE(tabs()->tabText(1), QString("New connection"));
        QCOMPARE(container(1)->widgetName(), QString("new_connection"));
        newConnectionAction()->trigger();
        newConnectionAction()->trigger();
        QCOMPARE(tabs()->count(), 2);

        // Once the form has become a placeholder, a new form may be opened; it comes to the front,
        // and so does an existing one.
        const SimServer& recorder = startRecorder(identity(202, "Vault 7"));
        // From here tab 1 is a placeholder and no longer counts as a form, so the first trigger
        // below opens tab 2 and the second finds it there.
        window()->connectionRequested(addressOf(recorder));
        newConnectionAction()->trigger();
        newConnectionAction()->trigger();
        QCOMPARE(tabs()->count(), 3);
        QCOMPARE(container(2)->widgetName(), QString("new_connection"));
        QCOMPARE(tabs()->currentIndex(), 2);
        // Puts the placeholder in front, so that the next trigger has to bring the existing form
        // forward for the index to become 2.
        tabs()->setCurrentIndex(1);
        newConnectionAction()->trigger();
        QCOMPARE(tabs()->count(), 3);
        QCOMPARE(tabs()->currentIndex(), 2);
    }

    void newConnectionIsReadyForTypingOverTheRememberedAddress() {
        const SimServer& recorder = startRecorder(identity(202, "Vault 7"));
        // The first form was built before the address was remembered: it goes, a new one comes.
        tabs()->setCurrentIndex(1);
        window()->connectionRequested(addressOf(recorder));
        // Stored before the action is triggered, since a form picks up the remembered address
        // while it is being built.
        QSettings().setValue("new_connection/ip", "10.0.0.5");
        newConnectionAction()->trigger();

        QCOMPARE(tabs()->currentIndex(), 2);
        auto* field = container(2)->findChild<QLineEdit*>("e_tcp");
        QVERIFY(field);
        // The window's own focus widget is asked, not hasFocus(): it is the widget that gets the
        // focus when the window is active, so the check does not depend on the desktop activating
        // the test's window.
        QCOMPARE(window()->focusWidget(), field);
        QCOMPARE(field->text(), QString("10.0.0.5"));
        // The whole text has to be selected for the typing below to replace it. Without the
        // selection the keys would be added to the old address.
        QCOMPARE(field->selectedText(), QString("10.0.0.5"));
        QTest::keyClicks(field, "127.0.0.1");
        QCOMPARE(field->text(), QString("127.0.0.1"));
    }

    void anAddressThatIsNoneIsRefusedInTheForm() {
        auto* form = window()->findChild<NewConnectionWidget*>();
        QVERIFY(form);
        auto* field = form->findChild<QLineEdit*>("e_tcp");
        auto* problem = form->findChild<QLabel*>("l_problem");
        QVERIFY(problem);
        QVERIFY(problem->isHidden());
        QSignalSpy requests(form, &NewConnectionWidget::connectionRequested);
        QSignalSpy failures(shell_->controller.get(), &MainWindowController::connectionFailed);

        // Two addresses run together, with blanks around them. The blanks are removed in the field
        // itself, and the message quotes the trimmed text.
        field->setText(" 127.0.0.1127.0.0.1 ");
        form->findChild<QPushButton*>("b_connect")->click();
        // The form refuses the text itself: no request leaves it, the controller reports no
        // failure, and the tab stays a form instead of becoming a placeholder.
        QCOMPARE(requests.count(), 0);
        QCOMPARE(failures.count(), 0);
        QCOMPARE(container(1)->widgetName(), QString("new_connection"));
        QCOMPARE(field->text(), QString("127.0.0.1127.0.0.1"));
        QVERIFY(!problem->isHidden());
        QCOMPARE(problem->text(), QString("'127.0.0.1127.0.0.1' is not a numeric IPv4 address"));
        QCOMPARE(field->selectedText(), field->text());

        // Editing the text takes the reason away; a good address goes through.
        QTest::keyClicks(field, "127.0.0.9");
        QVERIFY(problem->isHidden());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(requests.count(), 1);
        // The Return key connects as the button does, and port 5513 is added because none was
        // typed.
        QCOMPARE(requests.at(0).at(0).toString(), QString("tcp://127.0.0.9:5513"));
    }

    void aUsbRecorderThatCannotBeOpenedShowsWhyAndIsRetried() {
        shell_->usb->attach("usb://USB3");
        auto* form = window()->findChild<NewConnectionWidget*>();
        QVERIFY(form);
        // The entry has to be in the list before the USB button is used, because that button is
        // disabled while the list is empty.
        QTRY_COMPARE(form->findChild<QComboBox*>("cb_usb")->count(), 1);
        QSignalSpy failures(shell_->controller.get(), &MainWindowController::connectionFailed);
        form->findChild<QRadioButton*>("rb_usb")->setChecked(true);
        form->findChild<QPushButton*>("b_connect")->click();

        // The tab carries the address right after the click; the failure comes later and is
        // awaited.
        QCOMPARE(container(1)->address(), QString("usb://USB3"));
        QTRY_COMPARE(placeholderText(1), QString("Connection failed, retrying..."));
        QCOMPARE(qobject_cast<LoadingWidget*>(container(1)->widget())->detail(), QString("the recorder cannot be opened"));
        // The first failure belongs to the click. A second one can come just from a retry, as
        // nothing is clicked again.
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 2, 10000);
        QCOMPARE(failures.at(0).at(1).toString(), QString("the recorder cannot be opened"));
    }

    void connectTurnsTheTabIntoThePlaceholderThenTheRecorderPage() {
        // The form always asks for port 5513: the recorder listens there on a loopback address of
        // its own, so that it meets no other program's recorder.
        const SimServer& recorder = startRecorderOnPort5513(identity(202, "Vault 7"));
        auto* form = window()->findChild<NewConnectionWidget*>();
        QVERIFY(form);
        form->findChild<QLineEdit*>("e_tcp")->setText(QString::fromStdString(recorder.address()));
        form->findChild<QPushButton*>("b_connect")->click();

        const QString address = QString("tcp://%1:5513").arg(QString::fromStdString(recorder.address()));
        // Compared without polling: the click has turned the form into a placeholder before it
        // returns, and the event loop has not yet run to take in an answer. The tab keeps the
        // form's title until the recorder's name is known.
        QCOMPARE(container(1)->widgetName(), QString("loading_widget"));
        QCOMPARE(container(1)->address(), address);
        auto* placeholder = qobject_cast<LoadingWidget*>(container(1)->widget());
        QVERIFY(placeholder);
        QCOMPARE(placeholder->text(), QString("Connecting..."));
        QCOMPARE(tabs()->tabText(1), QString("New connection"));

        // The page replaces the placeholder inside the same container, so the tab's index and
        // address stay as they were and just the widget and the title change.
        QTRY_VERIFY(qobject_cast<GenericDeviceWidget*>(container(1)->widget()));
        QCOMPARE(tabs()->tabText(1), QString("Vault 7"));
        QCOMPARE(container(1)->address(), address);
        QVERIFY(shell_->devices->device(address));
    }

    void thePageDependsOnTheRecorderType_data() {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("page");
        QTest::newRow("Morvel-8") << 203u << "Borehole" << true;
        QTest::newRow("Morvel-8L") << 210u << "Morvel-8L test" << true;
        QTest::newRow("Morvel-18") << 18u << "M18 west" << true;
        // This recorder is identified, but no page can be made for its type. The name is not
        // compared in this row, as the tab keeps the title "New connection".
        QTest::newRow("unserved type 120") << 120u << "Timetable only" << false;
    }

    void thePageDependsOnTheRecorderType() {
        QFETCH(uint, type);
        QFETCH(QString, name);
        QFETCH(bool, page);
        // Created before the connection is requested, so that it sees whatever the connection
        // logs.
        LogCapture log;
        const SimServer& recorder = startRecorder(identity(type, name));
        const int tab = requestConnection(addressOf(recorder));
        if (page) {
            QTRY_VERIFY(qobject_cast<GenericDeviceWidget*>(container(tab)->widget()));
            QCOMPARE(tabs()->tabText(tab), name);
        } else {
            // No page will appear to wait for, so the warning serves as the sign that the recorder
            // has been identified. Just then do the unchanged placeholder and title mean anything.
            QTRY_VERIFY(log.contains(el::Level::Warning, "Unable to create widget for device: "));
            // Compares the complete list, so a repeated warning or a second, different one fails
            // the test as well.
            QCOMPARE(log.messages(el::Level::Warning), std::vector<std::string>{"Unable to create widget for device: 120"});
            QVERIFY(qobject_cast<LoadingWidget*>(container(tab)->widget()));
            QCOMPARE(tabs()->tabText(tab), QString("New connection"));
        }
    }

    void aRefusedAddressIsRetriedUntilTheRecorderAnswers() {
        SimServer& recorder = startRecorder(identity(204, "Ridge"));
        // The recorder is started first to obtain a port, then stops listening. Its address stays
        // valid with nobody behind it, which yields "Connection refused" and not a time-out.
        recorder.stopListening();
        QSignalSpy failures(shell_->controller.get(), &MainWindowController::connectionFailed);
        const int tab = requestConnection(addressOf(recorder));

        QTRY_COMPARE(placeholderText(tab), QString("Connection failed, retrying..."));
        QCOMPARE(qobject_cast<LoadingWidget*>(container(tab)->widget())->detail(), QString("Connection refused"));
        // One failure from the request and at least two from retries.
        QTRY_VERIFY_WITH_TIMEOUT(failures.count() >= 3, 10000);
        for (const auto& failure : failures)
            QCOMPARE(failure.at(0).toString(), addressOf(recorder));

        recorder.startListening();
        // Nothing is requested again here: the next retry finds the recorder listening and leads
        // to the page.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<GenericDeviceWidget*>(container(tab)->widget()), 10000);
        QCOMPARE(tabs()->tabText(tab), QString("Ridge"));
    }

    void closingAFailingTabEndsItsRetries() {
        LogCapture log;
        SimServer& recorder = startRecorder(identity(204, "Ridge"));
        recorder.stopListening();
        QSignalSpy failures(shell_->controller.get(), &MainWindowController::connectionFailed);
        const int tab = requestConnection(addressOf(recorder));
        // Waits for the first failure and goes straight on to close the tab, within the 200 ms
        // before the retry falls due.
        QTRY_COMPARE(failures.count(), 1);

        tabs()->tabCloseRequested(tab);
        // 4 * 200 ms = 800 ms, time for several retries had the pending one not been dropped.
        QTest::qWait(static_cast<int>(4 * kRetry.count()));
        QCOMPARE(failures.count(), 1);
        // The bracket is left open because contains() is given just the start of the message; the
        // same holds for the next one.
        QVERIFY(log.contains(el::Level::Debug, "Connection retry dropped, container closed (" + addressOf(recorder).toStdString()));

        // A failure reported for a closed tab changes nothing.
        window()->connectionFailed(addressOf(recorder), "Connection refused");
        QVERIFY(log.contains(el::Level::Debug, "Connection failed, but container already closed (" + addressOf(recorder).toStdString()));
    }

    void aRecorderConnectedAfterItsTabClosedIsDisconnected() {
        // The tab went while the connection was under way: the recorder that answers late is let go.
        LogCapture log;
        SimServer& recorder = startRecorder(identity(202, "Late"));
        // Asks the controller directly and leaves the window out of it, so no tab has this
        // address. The program is then in the same state as after closing a tab in mid-connection.
        shell_->controller->connectToDevice(addressOf(recorder));
        QTRY_VERIFY(log.contains(el::Level::Warning, "Device initialized, but no widget was created for it"));
        QTRY_COMPARE(recorder.openConnectionCount(), 0);
        QVERIFY(!shell_->devices->device(addressOf(recorder)));
        QCOMPARE(tabs()->count(), 2);
        QCOMPARE(container(1)->widgetName(), QString("new_connection"));
    }

    void closingATabDisconnectsOnlyItsRecorder() {
        // The recorders get loopback hosts of their own, so each address belongs to one tab.
        SimServer& first = startRecorder(identity(202, "First"), "127.0.0.2");
        SimServer& second = startRecorder(identity(202, "Second"), "127.0.0.3");
        const int firstTab = requestConnection(addressOf(first));
        const int secondTab = requestConnection(addressOf(second));
        QTRY_COMPARE(tabs()->tabText(firstTab), QString("First"));
        QTRY_COMPARE(tabs()->tabText(secondTab), QString("Second"));
        // A QPointer turns null when its widget is deleted, which lets the test see that the page
        // is really gone and not just taken out of the tab bar.
        QPointer<QWidget> firstPage = container(firstTab)->widget();

        // tabCloseRequested is a signal: calling it is what a click on the tab's close button
        // does. The tab widget removes nothing itself; that is up to the window's handler.
        tabs()->tabCloseRequested(firstTab);
        QTRY_COMPARE(first.openConnectionCount(), 0);
        QVERIFY(!shell_->devices->device(addressOf(first)));
        QVERIFY(shell_->devices->device(addressOf(second)));
        QCOMPARE(second.openConnectionCount(), 1);
        QCOMPARE(tabs()->count(), 2);
        // With the first tab gone, the second recorder's tab has moved from index 2 to 1.
        QCOMPARE(container(1)->address(), addressOf(second));
        QTRY_VERIFY(firstPage.isNull());

        // The page itself may ask to be closed (its status widget does): the current tab goes.
        auto* page = qobject_cast<GenericDeviceWidget*>(container(1)->widget());
        QVERIFY(page);
        tabs()->setCurrentIndex(1);
        Q_EMIT page->tabCloseRequest();
        // Closing the last recorder's tab leaves a form in its place, so the count is still 2. The
        // tabs change at once, whereas the line's end has to be awaited.
        QVERIFY(onlyTheFormIsLeft());
        QTRY_COMPARE(second.openConnectionCount(), 0);
    }

    // A timetable with changes the recorder has not got keeps its tab, and the window, open until
    // the operator agrees.
    void unsavedTimetableChangesAreAskedAboutBeforeClosing() {
        // Added before connecting, so that the page is built with a timetable editor in it.
        shell_->features->addFactory(std::make_shared<TimetableFeatureFactory>());
        SimServer& recorder = startRecorder(identity(202, "Planned"));
        const int tab = requestConnection(addressOf(recorder));
        QTRY_COMPARE(tabs()->tabText(tab), QString("Planned"));
        auto* editor = container(tab)->widget()->findChild<TimetableEditor*>();
        QVERIFY(editor);
        ScriptedPrompts dialogs;
        // Scripted answers replace the real dialogs, which would wait for an operator and hold up
        // the test.
        editor->setPrompts(dialogs.prompts());
        // The entry exists in the editor and has not been sent to the recorder, which is what
        // counts as an unsaved change.
        editor->setEntries({{QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC), TimetableEntry::Stop, 0, {}}});
        QVERIFY(editor->hasUnsavedChanges());

        dialogs.answer = false;
        tabs()->tabCloseRequested(tab);
        QVERIFY(!window()->close());
        // One question from the tab and one from the window. Both were answered with no, so the
        // tab and the connection are still there.
        QCOMPARE(dialogs.questions.size(), 2);
        QCOMPARE(tabs()->count(), 2);
        QCOMPARE(recorder.openConnectionCount(), 1);

        dialogs.answer = true;
        tabs()->tabCloseRequested(tab);
        QVERIFY(onlyTheFormIsLeft());
        QTRY_COMPARE(recorder.openConnectionCount(), 0);
    }

    // An address that is open already brings its tab to the front: nothing is connected again, the
    // page keeps what the operator typed, and closing the form's tab closes nothing.
    void anOpenAddressTypedAgainShowsItsTab() {
        shell_->features->addFactory(std::make_shared<TimetableFeatureFactory>());
        SimServer& recorder = startRecorder(identity(202, "Once"));
        const int tab = requestConnection(addressOf(recorder));
        QTRY_COMPARE(tabs()->tabText(tab), QString("Once"));
        QPointer<QWidget> page = container(tab)->widget();
        auto* editor = page->findChild<TimetableEditor*>();
        QVERIFY(editor);
        editor->setEntries({{QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC), TimetableEntry::Stop, 0, {}}});

        // Opens a second form and asks for the same address from it. The value returned is the
        // form's index, although the tab in front afterwards is the recorder's.
        const int form = requestConnection(addressOf(recorder));
        QVERIFY(form != tab);
        QCOMPARE(container(form)->widgetName(), QString("new_connection"));
        QCOMPARE(tabs()->currentIndex(), tab);
        QCOMPARE(container(tab)->widget(), page.data());
        QVERIFY(editor->hasUnsavedChanges());

        tabs()->tabCloseRequested(form);
        QCOMPARE(tabs()->count(), 2);
        // Counts the connections accepted since the recorder was started, so it would also reveal
        // a second one that had been closed again.
        QCOMPARE(recorder.acceptedCount(), 1);
        QCOMPARE(recorder.openConnectionCount(), 1);
        QVERIFY(shell_->devices->device(addressOf(recorder)));
        QCOMPARE(lineShown(*qobject_cast<GenericDeviceWidget*>(page.data())), QString("live"));
    }

    // A reboot keeps the page and what the operator has not saved: the question names it, and the
    // page says "Rebooting…" until the recorder is back on its line.
    void rebootKeepsThePageUntilTheRecorderIsBack() {
        shell_->features->addFactory(std::make_shared<TimetableFeatureFactory>());
        SimServer& recorder = startRecorder(identity(202, "Restarting"));
        // Keeps the recorder away long enough for the polling below to catch the page in its
        // rebooting state.
        recorder.setRebootDowntime(300ms);
        const int tab = requestConnection(addressOf(recorder));
        QTRY_COMPARE(tabs()->tabText(tab), QString("Restarting"));
        auto* page = qobject_cast<GenericDeviceWidget*>(container(tab)->widget());
        QVERIFY(page);
        auto* editor = page->findChild<TimetableEditor*>();
        editor->setEntries({{QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC), TimetableEntry::Stop, 0, {}}});
        QStringList questions;
        ScriptedPrompts prompts;
        // Records the wording and agrees to it, so that the click below goes through to the
        // reboot.
        prompts.ask = [&questions](const QString&, const QString& text) {
            questions << text;
            return true;
        };
        page->findChild<StatusWidget*>()->setPrompts(prompts.prompts());

        page->findChild<QPushButton*>("b_rebootDevice")->click();
        QCOMPARE(questions, QStringList{"Reboot Restarting? Its stream and any download stop until it is back. Unsaved changes in "
                                        "Timetable are not on the recorder; they stay on this page while it restarts."});
        // The page changes with the click itself, before the recorder has answered or its line has
        // gone.
        QCOMPARE(lineShown(*page), QString("rebooting"));

        // The recorder answers, drops its line and listens again after its downtime.
        QTRY_VERIFY(!tabs()->tabIcon(tab).isNull());
        QCOMPARE(recorder.model().rebootCount(), 1);
        QCOMPARE(lineShown(*page), QString("rebooting"));
        QTRY_VERIFY_WITH_TIMEOUT(tabs()->tabIcon(tab).isNull(), 10000);
        QCOMPARE(lineShown(*page), QString("live"));
        QCOMPARE(tabs()->count(), 2);
        // The very same page object, not a rebuilt one, and therefore the unsaved entry in its
        // editor has survived.
        QCOMPARE(container(tab)->widget(), page);
        QVERIFY(editor->hasUnsavedChanges());
        QCOMPARE(tabs()->tabText(tab), QString("Restarting"));
    }

    // Closing a recorder's tab, or the window, in the middle of a GPS firmware upload: the page stays
    // until the recorder has had the upload's end request, then it closes with its line.
    void closingDuringAFirmwareUploadEndsItOnTheRecorderFirst_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("the tab") << false;
        QTest::newRow("the window") << true;
    }
    void closingDuringAFirmwareUploadEndsItOnTheRecorderFirst() {
        // This local hides the member function of the same name, hence this->window() in the rest
        // of the test.
        QFETCH(bool, window);
        shell_->features->addFactory(std::make_shared<CalibrationFeatureFactory>());
        // The test makes the model itself, so that the simulated features are installed in it
        // before the server starts to answer.
        auto model = std::make_shared<RecorderModel>(identity(202, "Upgrading"));
        const SimRecorderFeatures sim = SimRecorderFeatures::install(*model);
        SimServer& recorder = startRecorder(model);
        // Slow answers, within the time-out: the upload is still running when the page closes.
        recorder.faults().add(FaultPlan::Kind::Late, mmxp::command::kGpsFirmware, FaultPlan::kAlways, 100ms);
        const int tab = requestConnection(addressOf(recorder));
        QTRY_COMPARE(tabs()->tabText(tab), QString("Upgrading"));
        auto* maintenance = container(tab)->widget()->findChild<Morvel8CalibrationWidget*>();
        QVERIFY(maintenance);
        ScriptedPrompts dialogs;
        dialogs.answer = true;
        maintenance->setPrompts(dialogs.prompts());
        QTemporaryDir dir;
        // The first image has 256 * 40 = 10240 bytes, the second 256. The first is the long one,
        // so that its transfer is still going on when the close comes.
        for (const auto& [field, name, size] : {std::tuple{"e_gps_fw_1", "r.fw1", 256 * 40}, std::tuple{"e_gps_fw_2", "r.fw2", 256}}) {
            QFile file(dir.filePath(name));
            // The file closes at the end of each pass, which writes out what is still buffered.
            // Both images are therefore complete on disk before the upload is started.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'a')) == size);
            maintenance->findChild<QLineEdit*>(field)->setText(file.fileName());
        }
        auto feature = shell_->devices->device(addressOf(recorder))->featureAs<CalibrationFeature>("calibration");
        // Connected before the click so that the first progress report cannot be missed. That
        // report shows the upload is under way, and the test closes the page right after it.
        QSignalSpy progress(feature.get(), &CalibrationFeature::gpsFirmwareUpdateProgress);
        maintenance->findChild<QPushButton*>("b_runGPSFirmwareUpdate")->click();
        QVERIFY(progress.wait(5000));

        if (window)
            QVERIFY(!this->window()->close());
        else
            tabs()->tabCloseRequested(tab);
        QCOMPARE(tabs()->count(), 2);
        QCOMPARE(recorder.openConnectionCount(), 1);
        // When the window closes, tab 1 may be gone altogether, and container(1) is then null;
        // that counts as the page having left.
        QTRY_VERIFY_WITH_TIMEOUT(!qobject_cast<GenericDeviceWidget*>(container(1) ? container(1)->widget() : nullptr), 5000);
        // The tab left the form behind; the window closing takes no new one.
        QCOMPARE(tabs()->count(), window ? 1 : 2);
        const auto images = sim.calibration->firmwareImages();
        // Complete, yet shorter than 10240 bytes: the recorder received the end request without
        // having received the whole image. An upload that had simply run to its end would fail the
        // size check.
        QVERIFY(images.at(mmxp::gps_firmware::kTargetFirst).complete);
        QVERIFY(images.at(mmxp::gps_firmware::kTargetFirst).data.size() < size_t(256 * 40));
        QTRY_COMPARE(recorder.openConnectionCount(), 0);
        QCOMPARE(this->window()->isVisible(), !window);
    }

    // Closing the window with unsaved work on two pages: each question is asked over its own page
    // and tab, names the recorder and what is unsaved, in the same words.
    void eachCloseQuestionIsAskedOverItsOwnTab() {
        shell_->features->addFactory(std::make_shared<TimetableFeatureFactory>());
        shell_->features->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
        // What was on the screen at the moment a question was asked: the window's current tab, the
        // title of the page's own current tab, and the wording.
        struct Question {
            int windowTab;
            QString pageTab;
            QString text;
        };
        std::vector<Question> questions;
        bool answer = false;
        // Takes answer by reference, so changing the variable later changes the reply of both
        // pages' prompts without installing them again.
        const auto ask = [&](QWidget*, const QString&, const QString& text) {
            const auto* page = qobject_cast<GenericDeviceWidget*>(container(tabs()->currentIndex())->widget());
            questions.push_back({tabs()->currentIndex(), page ? page->tabs()->tabText(page->tabs()->currentIndex()) : QString(), text});
            return answer;
        };

        std::vector<RecorderModel::Ptr> models;
        std::vector<SimRecorderFeatures> sims;
        std::vector<int> tabsOf;
        for (const auto& [name, host] : {std::pair{"North", "127.0.0.2"}, std::pair{"South", "127.0.0.3"}}) {
            // The vectors keep the models and simulated features until the test ends; sims is
            // filled from the model added just before.
            models.push_back(std::make_shared<RecorderModel>(identity(202, name)));
            sims.push_back(SimRecorderFeatures::install(*models.back()));
            tabsOf.push_back(requestConnection(addressOf(startRecorder(models.back(), host))));
            QTRY_COMPARE(tabs()->tabText(tabsOf.back()), QString(name));
        }
        // North: a timetable not uploaded; South: a setting not saved.
        auto* editor = container(tabsOf[0])->widget()->findChild<TimetableEditor*>();
        ScriptedPrompts dialogs;
        dialogs.ask = [&ask](const QString& title, const QString& text) { return ask(nullptr, title, text); };
        editor->setPrompts(dialogs.prompts());
        editor->setEntries({{QDateTime(QDate(2030, 1, 1), QTime(8, 0), Qt::UTC), TimetableEntry::Stop, 0, {}}});
        auto* settings = container(tabsOf[1])->widget()->findChild<SettingsPage*>();
        // This page is handed the prompts object itself, so it is made on the heap and moved in,
        // unlike the local one used for the editor.
        auto prompts = std::make_unique<ScriptedPrompts>();
        prompts->ask = [&ask](const QString& title, const QString& text) { return ask(nullptr, title, text); };
        settings->setPrompts(std::move(prompts));
        auto* station = settings->findChild<QLineEdit*>("e_stationName");
        // The name is filled in from the recorder some time after the page appears. Typing waits
        // for it, so that the added X is a change to a known value.
        QTRY_VERIFY(!station->text().isEmpty());
        QTest::keyClicks(station, "X");
        QVERIFY(settings->hasUnsavedChanges());
        // South is in front when the window is closed, so North's question must first bring
        // North's tab forward to pass the check.
        tabs()->setCurrentIndex(tabsOf[1]);

        // The first no ends the attempt: North is asked and refuses, and South is not asked. The
        // second attempt asks both.
        QVERIFY(!window()->close());
        answer = true;
        QVERIFY(window()->close());
        QCOMPARE(int(questions.size()), 3); // North refused, then North and South agreed
        // The first placeholder takes the tab's title and the second what is unsaved. For South
        // this gives "South: unsaved changes in Settings (1 setting(s)) are not ...".
        const QString words = "%1: unsaved changes in %2 are not on the recorder. Close the page and drop them?";
        // The expected page titles end in an asterisk, the mark of a page tab with unsaved
        // changes.
        for (const auto& [question, tab, page, what] :
             {std::tuple{questions[0], tabsOf[0], "Timetable*", "Timetable"}, std::tuple{questions[1], tabsOf[0], "Timetable*", "Timetable"},
              std::tuple{questions[2], tabsOf[1], "Settings *", "Settings (1 setting(s))"}}) {
            QCOMPARE(question.windowTab, tab);
            QCOMPARE(question.pageTab, QString(page));
            QCOMPARE(question.text, words.arg(tabs()->tabText(tab), what));
        }
    }

    // Recorders set up alike share a name: their tabs add the serial number, and where that is
    // shared too, the address; a name that no longer repeats stands alone again.
    void recordersOfOneNameAreToldApartByTheirTabs() {
        std::vector<SimServer*> recorders;
        // One serial number occurs once and the other twice, so both ways of telling the tabs
        // apart are needed at the same time.
        for (const auto& [host, serial] : {std::pair{"127.0.0.2", 0x101u}, std::pair{"127.0.0.3", 0x102u}, std::pair{"127.0.0.4", 0x102u}}) {
            RecorderIdentity id = identity(202, "Alike");
            id.serialNumber = serial;
            recorders.push_back(&startRecorder(id, host));
        }
        std::vector<int> tabsOf;
        for (SimServer* recorder : recorders)
            tabsOf.push_back(requestConnection(addressOf(*recorder)));
        // The serial number is shown as eight hexadecimal digits: 0x101 becomes 00000101. The
        // other two share 0x102, so it would not separate them, and their addresses are shown
        // instead.
        QTRY_COMPARE(tabs()->tabText(tabsOf[0]), QString("Alike (00000101)"));
        QTRY_COMPARE(tabs()->tabText(tabsOf[1]), "Alike (" + addressOf(*recorders[1]) + ")");
        QTRY_COMPARE(tabs()->tabText(tabsOf[2]), "Alike (" + addressOf(*recorders[2]) + ")");

        // With the third tab gone, 0x102 is unique among those left, and the second tab goes back
        // from its address to its serial number. Titles are recomputed during the close, so no
        // polling is needed.
        tabs()->tabCloseRequested(tabsOf[2]);
        QCOMPARE(tabs()->tabText(tabsOf[0]), QString("Alike (00000101)"));
        QCOMPARE(tabs()->tabText(tabsOf[1]), QString("Alike (00000102)"));
        tabs()->tabCloseRequested(tabsOf[1]);
        QCOMPARE(tabs()->tabText(tabsOf[0]), QString("Alike"));
    }

    void closingTheWindowDisconnectsEveryRecorder() {
        SimServer& first = startRecorder(identity(202, "First"), "127.0.0.2");
        SimServer& second = startRecorder(identity(18, "Second"), "127.0.0.3");
        requestConnection(addressOf(first));
        const int secondTab = requestConnection(addressOf(second));
        QTRY_COMPARE(tabs()->tabText(secondTab), QString("Second"));
        // The second recorder's page may be there before the first has been identified, so the
        // first is awaited too. Otherwise its absence at the end would prove nothing.
        QTRY_VERIFY(shell_->devices->device(addressOf(first)));

        // As the program ends: the connection manager stops first, then the window goes.
        shell_->stop();
        shell_->window.reset();
        QVERIFY(!shell_->devices->device(addressOf(first)));
        QVERIFY(!shell_->devices->device(addressOf(second)));
    }

    void settingsActionOpensTheDialogModally() {
        QString title;
        // Must be set up before the action is triggered: the dialog runs its own event loop and
        // trigger() does not return until it is closed. The timer fires inside that loop and
        // closes it. Without a modal dialog the title stays empty and the comparison fails.
        QTimer::singleShot(0, this, [&title] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (dialog) {
                title = dialog->windowTitle();
                dialog->close();
            }
        });
        window()->findChild<QAction*>("actionSettings")->trigger();
        QCOMPARE(title, QString("Settings"));
        QVERIFY(QSettings().allKeys().isEmpty()); // closed without OK: nothing stored
    }

    void lineLossMarksOnlyItsTabAndPage() {
        SimServer& lost = startRecorder(identity(202, "Lost"), "127.0.0.2");
        SimServer& kept = startRecorder(identity(202, "Kept"), "127.0.0.3");
        const int lostTab = requestConnection(addressOf(lost));
        const int keptTab = requestConnection(addressOf(kept));
        QTRY_COMPARE(tabs()->tabText(lostTab), QString("Lost"));
        QTRY_COMPARE(tabs()->tabText(keptTab), QString("Kept"));
        QVERIFY(tabs()->tabIcon(lostTab).isNull());
        auto* lostPage = qobject_cast<GenericDeviceWidget*>(container(lostTab)->widget());
        auto* keptPage = qobject_cast<GenericDeviceWidget*>(container(keptTab)->widget());
        QVERIFY(lostPage && keptPage);
        QCOMPARE(lineShown(*lostPage), QString("live"));
        QCOMPARE(lineShown(*keptPage), QString("live"));

        // Listening stops before the connections are dropped. In the other order the program could
        // reconnect at once, and the lost state might pass unseen.
        lost.stopListening();
        lost.dropConnections();
        QTRY_VERIFY(!tabs()->tabIcon(lostTab).isNull());
        QCOMPARE(lineShown(*lostPage), QString("lost"));
        QVERIFY(tabs()->tabIcon(keptTab).isNull());
        QCOMPARE(lineShown(*keptPage), QString("live"));

        lost.startListening();
        // The program finds its way back by itself once the recorder listens again; the test
        // requests nothing.
        QTRY_VERIFY_WITH_TIMEOUT(tabs()->tabIcon(lostTab).isNull(), 10000);
        QCOMPARE(lineShown(*lostPage), QString("live"));
        QVERIFY(tabs()->tabIcon(keptTab).isNull());
    }

    void aPageBuiltWhileItsLineIsLostShowsIt() {
        // The loss is reported between the recorder's identification and the page's creation.
        const SimServer& recorder = startRecorder(identity(202, "Late page"));
        const int tab = requestConnection(addressOf(recorder));
        // Reported by hand, before the event loop has run, so the page cannot exist yet. The
        // recorder's real line stays up throughout.
        window()->connectionLost(addressOf(recorder));
        QTRY_VERIFY(qobject_cast<GenericDeviceWidget*>(container(tab)->widget()));
        auto* page = qobject_cast<GenericDeviceWidget*>(container(tab)->widget());
        QCOMPARE(lineShown(*page), QString("lost"));
        window()->connectionRestored(addressOf(recorder));
        QCOMPARE(lineShown(*page), QString("live"));
        QVERIFY(tabs()->tabIcon(tab).isNull());
    }

    void theUsbListFollowsAttachAndRemoval() {
        // Stands alone, outside the window, and gets its list of recorders from the same
        // connection manager.
        NewConnectionWidget form(shell_->connections);
        auto* list = form.findChild<QComboBox*>("cb_usb");
        auto* usbButton = form.findChild<QRadioButton*>("rb_usb");
        auto* tcpButton = form.findChild<QRadioButton*>("rb_tcp");
        QVERIFY(tcpButton->isChecked());
        QVERIFY(!usbButton->isEnabled());

        shell_->ftdi->attach("ftdi://A1");
        shell_->usb->attach("usb://USB3");
        shell_->ftdi->attach("ftdi://B2");
        QTRY_COMPARE(list->count(), 3);
        QCOMPARE(itemTexts(*list), (QStringList{"A1", "USB0", "B2"}));
        QCOMPARE(list->itemData(1).toString(), QString("usb://USB3"));
        QVERIFY(usbButton->isEnabled());
        {
            // A form opened now starts from the manager's list, which puts USB recorders first.
            NewConnectionWidget later(shell_->connections);
            QCOMPARE(itemTexts(*later.findChild<QComboBox*>("cb_usb")), (QStringList{"USB0", "A1", "B2"}));
        }

        QSignalSpy requests(&form, &NewConnectionWidget::connectionRequested);
        usbButton->setChecked(true);
        list->setCurrentIndex(1);
        form.findChild<QPushButton*>("b_connect")->click();
        QCOMPARE(requests.takeFirst().at(0).toString(), QString("usb://USB3"));

        shell_->usb->attach("usb://USB7");
        QTRY_COMPARE(itemTexts(*list), (QStringList{"A1", "USB0", "B2", "USB1"}));
        shell_->usb->detach("usb://USB3");
        shell_->ftdi->detach("ftdi://A1");
        shell_->usb->detach("usb://USB7");
        QTRY_COMPARE(itemTexts(*list), QStringList{"B2"});
        // One recorder is left in the list, so the operator's choice of USB stands. When the last
        // one goes, the form switches back to TCP and disables the USB button.
        QVERIFY(usbButton->isChecked());

        shell_->ftdi->detach("ftdi://B2");
        QTRY_COMPARE(list->count(), 0);
        QVERIFY(!usbButton->isEnabled());
        QVERIFY(tcpButton->isChecked());
    }

    void theTcpAddressIsTrimmedSentCanonicalAndRemembered() {
        QSettings().setValue("new_connection/ip", "10.0.0.5");
        {
            NewConnectionWidget form(shell_->connections);
            auto* field = form.findChild<QLineEdit*>("e_tcp");
            QCOMPARE(field->text(), QString("10.0.0.5"));
            QSignalSpy requests(&form, &NewConnectionWidget::connectionRequested);
            for (const char* typed : {"", " 010.0.0.6 ", "10.0.0.8:5514"}) {
                field->setText(typed);
                form.findChild<QPushButton*>("b_connect")->click();
            }
            QCOMPARE(requests.count(), 2);
            QCOMPARE(requests.at(0).at(0).toString(), QString("tcp://10.0.0.6:5513"));
            QCOMPARE(requests.at(1).at(0).toString(), QString("tcp://10.0.0.8:5514"));
            field->setText(" 10.0.0.6\t");
            form.findChild<QPushButton*>("b_connect")->click();
        }
        // The last address replaces the earlier ones and is remembered trimmed, without the port
        // that was added for the request.
        QCOMPARE(QSettings().value("new_connection/ip").toString(), QString("10.0.0.6"));
    }

private:
    // Null once a test has reset the window, after which the helpers below can no longer be used.
    MainWindow* window() const { return shell_->window.get(); }
    QTabWidget* tabs() const { return window()->findChild<QTabWidget*>("tabWidget"); }
    // Null when the index is out of range or the tab holds something other than a WidgetContainer;
    // loops over the tabs have to check for that.
    WidgetContainer* container(int index) const { return qobject_cast<WidgetContainer*>(tabs()->widget(index)); }
    QAction* newConnectionAction() const { return window()->findChild<QAction*>("actionNew_connection"); }

    // What the operator sees of the line on a page: "lost" (the bar above greyed values), "live"
    // (no bar, values as usual) or "mixed".
    static QString lineShown(const GenericDeviceWidget& page) {
        // The bar, its text and the state of the status area have to agree. Besides the three
        // results named above, a restart gives "rebooting". If, say, the bar is visible while the
        // status area is still enabled, the result is "mixed".
        const auto* bar = page.findChild<QLabel*>("l_connectionLost");
        const auto* status = page.findChild<StatusWidget*>();
        if (!bar || !status)
            return "no bar or status area";
        // isVisibleTo() asks whether the bar would show if the page did. isVisible() would be
        // false for a page behind another tab, and tests look at two pages at once.
        if (bar->isVisibleTo(&page) && bar->text() == "Connection lost, reconnecting..." && !status->isEnabled())
            return "lost";
        if (bar->isVisibleTo(&page) && bar->text() == QString::fromUtf8("Rebooting…") && !status->isEnabled())
            return "rebooting";
        if (!bar->isVisibleTo(&page) && status->isEnabled())
            return "live";
        return "mixed";
    }

    QString placeholderText(int tab) const {
        auto* placeholder = qobject_cast<LoadingWidget*>(container(tab)->widget());
        // Empty when the tab holds a form or a page, so that a polling comparison carries on
        // instead of using a null pointer.
        return placeholder ? placeholder->text() : QString();
    }

    static QStringList itemTexts(const QComboBox& list) {
        QStringList texts;
        for (int i = 0; i < list.count(); ++i)
            texts << list.itemText(i);
        return texts;
    }

    bool onlyTheFormIsLeft() { return tabs()->count() == 2 && container(1)->widgetName() == "new_connection"; }

    // As the operator does it: open a "New connection" tab if none is there, make it current and
    // connect from it. Gives the tab's index.
    int requestConnection(const QString& address) {
        // Brings an existing form forward or opens a new one, so the loop below should find one.
        // The request then applies to the tab made current.
        newConnectionAction()->trigger();
        for (int i = 0; i < tabs()->count(); ++i) {
            if (container(i) && container(i)->widgetName() == "new_connection") {
                tabs()->setCurrentIndex(i);
                window()->connectionRequested(address);
                // Returned without waiting for the recorder. The tab keeps this index while it
                // turns into placeholder and page, until a tab to its left is closed.
                return i;
            }
        }
        // Ends the program, so there is no path on which the function goes on without a result.
        qFatal("no new connection tab");
    }

    SimServer& startRecorder(const RecorderIdentity& id, const std::string& host = "127.0.0.2", uint16_t port = 0) {
        return startRecorder(std::make_shared<RecorderModel>(id), host, port);
    }
    SimServer& startRecorder(const RecorderModel::Ptr& model, const std::string& host = "127.0.0.2", uint16_t port = 0) {
        // A server is stored once it has started. If that throws, nothing is added to recorders_,
        // and startRecorderOnPort5513 can try another host.
        auto server = std::make_unique<SimServer>(model, host, port);
        server->start();
        recorders_.push_back(std::move(server));
        // The reference stays valid when more recorders are added: the vector may move its
        // pointers, but the servers stay where they are. It ends with cleanup().
        return *recorders_.back();
    }

    SimServer& startRecorderOnPort5513(const RecorderIdentity& id) {
        const int pid = static_cast<int>(getpid());
        for (int attempt = 0; attempt < 20; ++attempt) {
            const std::string host =
                "127." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250) + "." + std::to_string(10 + attempt);
            try {
                return startRecorder(id, host, 5513);
            } catch (const std::runtime_error&) {
                // taken: try the next address
            }
        }
        qFatal("no loopback address free for port 5513");
    }

    // Declared first and therefore destroyed last, after the program objects that use the
    // settings. The members alone would let the recorders go before the shell, which is why
    // cleanup() releases both in its own order.
    TemporarySettings settings_;
    std::unique_ptr<Shell> shell_;
    std::vector<std::unique_ptr<SimServer>> recorders_;
};

// Provides main() with the application object the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
