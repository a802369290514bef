// Every operation of the Settings, Timetable and Maintenance tabs ends in an answer: against the
// simulated recorder refusing, going silent, answering late or dropping the line, each page says
// why on its status line (or in a box where it already talks to the operator that way), its buttons
// come back and the operator's edits stay.
#include "device/featurefactoryregistry.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel18/morvel18settingsfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/mftpfeature.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/morvel8statusfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "faultplan.h"
#include "io/mmxp/mmxpprotocol.h"
#include "scriptedprompts.h"
#include "simmemoryareas.h"
#include "simulatedrecorder.h"
#include "support/logcapture.h"
#include "temporarysettings.h"
#include "ui/common/filesystembrowser.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/timetableeditor/timetableeditor.h"
#include "ui/morvel18/morvel18settingswidget.h"
#include "ui/morvel8/morvel8calibrationwidget.h"
#include "ui/morvel8/morvel8lmaintenancewidget.h"
#include "ui/morvel8/morvel8setupeditor.h"

#include <QCloseEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

using namespace std::chrono_literals;

namespace {

// Puts the real page widgets on a simulated recorder and breaks its answers with the fault kinds
// in kFaults. A test connects a Recorder, sets a fault on the command that an operation uses,
// clicks the page's button, then lets the event loop run until the expected text or button state
// appears. Afterwards it looks at the operator's input and, where data could have changed, at what
// the simulator stored. The fault plan belongs to the recorder, so it is cleared before an
// exchange that has to succeed. Widgets are found by object name and messages compared as text, so
// renaming or rewording either one means changing these tests too.
constexpr uint32_t kStatusFeatureBit = 1u << 1;
constexpr uint32_t kFilesystemFeatureBit = mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem);

// Builds a new registry for each recorder, so the tests share none. A feature that a page or test
// looks up by name, such as "status", "calibration" or "filesystem", needs its factory in this
// list.
FeatureFactoryRegistry::Ptr features() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<Morvel8StatusFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8SettingsFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel18SettingsFeatureFactory>());
    registry->addFactory(std::make_shared<TimetableFeatureFactory>());
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<DatastreamFeatureFactory>());
    registry->addFactory(std::make_shared<MftpFeatureFactory>());
    return registry;
}

// A recorder whose line losses reach the reactor, as the connection manager arranges it.
struct Recorder : SimulatedRecorder {
    // The feature word defaults to the status bit alone; a test that needs more combines the bits,
    // as the download test does with the filesystem bit. Line losses are followed from
    // construction on, before a test can call connect().
    explicit Recorder(uint32_t type, uint32_t featureWord = kStatusFeatureBit, SimRecorderState::Clock clock = ManualClock().clock())
        : SimulatedRecorder(identity(type, featureWord), features(), std::move(clock)) {
        followLineLoss();
    }
    // Static because it is called while the base class is being constructed, when no Recorder
    // member exists yet. It keeps everything identityOf() gives for the type except the feature
    // word.
    static RecorderIdentity identity(uint32_t type, uint32_t featureWord) {
        RecorderIdentity identity = identityOf(type);
        identity.features = featureWord;
        return identity;
    }
    // A reference into the server's own plan, so faults can be added or cleared while a page is
    // connected; it must not outlive the recorder.
    FaultPlan& faults() { return server->faults(); }
};

// How the recorder fails the next exchanges of a command, and the reason the page gives for it. A
// dropped line fails one exchange (whatever its command): the line comes back at once.
struct Fault {
    // Put into failure messages: the faults are looped over inside one test function, so QtTest
    // itself would not tell which of them failed.
    const char* name;
    std::function<void(FaultPlan&, int command)> inject;
    // Has to match the page's wording exactly. Silence and a late answer share one reason, because
    // the page sees a time-out in both cases.
    QString reason;
    // False for a fault that hits a single exchange. A test that needs several failures in a row
    // skips such a fault.
    bool lasts = true;
};

// Late answers come after the test reactor's 400 ms time-out.
const Fault kFaults[] = {
    {"refused", [](FaultPlan& plan, int command) { plan.add(FaultPlan::Kind::Nak, command); }, "the recorder refused the request"},
    {"silent", [](FaultPlan& plan, int command) { plan.add(FaultPlan::Kind::Silent, command); }, "no answer from the recorder (time-out)"},
    {"late", [](FaultPlan& plan, int command) { plan.add(FaultPlan::Kind::Late, command, FaultPlan::kAlways, 1000ms); },
     "no answer from the recorder (time-out)"},
    {"line dropped", [](FaultPlan& plan, int) { plan.dropAfterBytes(0); }, "the connection was lost", false},
};

// Searches the whole widget tree, and both type and name must match; otherwise findChild gives
// null. The helpers below use the result directly, so they may only be given names that exist on
// the page.
template <class T>
T* child(QWidget& w, const char* name) {
    return w.findChild<T*>(QLatin1String(name));
}
QString text(QWidget& w, const char* name) { return child<QLabel>(w, name)->text(); }
bool enabled(QWidget& w, const char* name) { return child<QPushButton>(w, name)->isEnabled(); }
// The press and release are delivered before this returns, so a test can check right after a click
// that the page has disabled its button. A disabled button ignores the click.
void click(QWidget& w, const char* name) { QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton); }

// Gives the full path, or an empty string when the file cannot be opened. The content is flushed
// when the local QFile is destroyed on return, so the file is complete before a page reads it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

// A settings tab of either family, with recorded prompts; open() builds it on the connected
// recorder, whose state (idle) it then asks for.
template <class Editor>
struct SettingsTab {
    explicit SettingsTab(Recorder& recorder) : device(recorder.connect()) {}
    // False when the connection failed. The editor is built here rather than in the constructor so
    // that a test can set a fault on the connected recorder before the editor's first read.
    bool open() {
        if (!device)
            return false;
        editor = std::make_unique<Editor>(device);
        auto recording = std::make_unique<ScriptedPrompts>();
        // The pointer is taken before ownership moves to the editor. It stays usable only as long
        // as the editor keeps these prompts.
        prompts = recording.get();
        editor->setPrompts(std::move(recording));
        askState();
        return true;
    }
    // A dropped line also fails the state question queued behind the failing one.
    void askState() {
        if (auto status = device->featureAs<GenericStatusFeature>("status"))
            status->requestStatus();
    }
    // Runs the event loop for up to 5 s until the state line is empty and Save is enabled, and
    // gives false if that does not happen. Both are needed: an empty line alone does not show that
    // the page can save.
    bool loaded() {
        return QTest::qWaitFor([this] { return text(*editor, "l_state").isEmpty() && enabled(*editor, "b_save"); }, 5000);
    }
    // Declared before the editor, so it is released after it. The tests likewise declare the
    // recorder before the tab, which makes the tab go first.
    Device::Ptr device;
    std::unique_ptr<Editor> editor;
    ScriptedPrompts* prompts = nullptr;
};

} // namespace

// Each private slot is one test. The class has no fields, so the tests share no state through it
// and can run alone or in any order. Q_OBJECT in a .cpp file is why the .moc file is included at
// the end.
class PageFailuresTest : public QObject {
    Q_OBJECT

private:
    // Shared body for both settings pages, which differ in recorder type and in the name of the
    // re-read button. It is no slot, so QtTest does not run it by itself. A failing QVERIFY only
    // returns from this function, which is enough because its callers do nothing afterwards. Each
    // fault gets two fresh recorders in separate scopes, so the failed read cannot influence the
    // failed save.
    template <class Editor>
    void settingsReadAndWriteFailuresAreShown(uint32_t type, const char* rereadButton) {
        for (const Fault& fault : kFaults) {
            // The first read fails: the page says so and its re-read button reads again.
            {
                Recorder recorder(type);
                SettingsTab<Editor> tab(recorder);
                // Set before open(), because the editor's first read is the exchange that has to
                // fail.
                fault.inject(recorder.faults(), mmxp::command::kSettings);
                QVERIFY2(tab.open(), fault.name);
                QTRY_VERIFY2_WITH_TIMEOUT(text(*tab.editor, "l_state").startsWith("Reading the settings failed: " + fault.reason),
                                          qPrintable(QString(fault.name) + ": " + text(*tab.editor, "l_state")), 5000);
                QVERIFY(!enabled(*tab.editor, "b_save"));
                QVERIFY(enabled(*tab.editor, rereadButton));
                // A lasting fault would fail the second read as well, so the plan is emptied
                // before the click.
                recorder.faults().clear();
                click(*tab.editor, rereadButton);
                // The question asked by open() may have been lost with the line, so the state is
                // asked for again before waiting for the page to load.
                tab.askState();
                QVERIFY2(tab.loaded(), fault.name);
            }
            // A save fails: said in a box and on the state line, the edit stays and Save comes back.
            {
                Recorder recorder(type);
                SettingsTab<Editor> tab(recorder);
                QVERIFY2(tab.open() && tab.loaded(), fault.name);
                // Taken after loading and before the edit. The comparison further down shows that
                // the failed save changed nothing in the recorder's settings.
                const byte_array stored = recorder.sim.settings->block();
                auto* station = child<QLineEdit>(*tab.editor, "e_stationName");
                station->setText("FAIL1");
                QVERIFY(enabled(*tab.editor, "b_save"));
                // Reading and saving use the same command, so the fault may only be set once the
                // page has loaded; any earlier and it would hit the read.
                fault.inject(recorder.faults(), mmxp::command::kSettings);
                click(*tab.editor, "b_save");
                QTRY_VERIFY2_WITH_TIMEOUT(!tab.prompts->warnings.isEmpty(), fault.name, 5000);
                // The whole list is compared, so a second box for the same failure would also fail
                // the test. The state line is then checked without another wait: it must be set by
                // the time the box has been seen.
                QCOMPARE(tab.prompts->warnings,
                         QStringList{"The settings were not saved: " + fault.reason + ".\nThe changes are kept on the page; Save tries again."});
                QCOMPARE(text(*tab.editor, "l_state"), "Not saved: " + fault.reason + ". The changes are kept here.");
                QVERIFY2(enabled(*tab.editor, "b_save"), fault.name);
                QCOMPARE(station->text(), QString("FAIL1"));
                QVERIFY(tab.editor->hasUnsavedChanges());
                QVERIFY(recorder.sim.settings->block() == stored);
                // A failed save must not be followed by a success notice.
                QVERIFY(tab.prompts->informations.isEmpty());
            }
        }
    }

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }

    void morvel8SettingsFailures() { settingsReadAndWriteFailuresAreShown<Morvel8SetupEditor>(202, "b_revert"); }
    void morvel18SettingsFailures() { settingsReadAndWriteFailuresAreShown<Morvel18SettingsWidget>(18, "b_load"); }

    // A failed read says the list is not the recorder's and reads again on request; a failed upload
    // keeps the list and its buttons.
    void timetableReadAndUploadFailures() {
        for (const Fault& fault : kFaults) {
            Recorder recorder(202);
            const Device::Ptr device = recorder.connect();
            QVERIFY(device);
            // The timetable is carried by the settings command, so that is the one to fail. The
            // fault is set before the editor is built, because the editor starts reading on its
            // own.
            fault.inject(recorder.faults(), mmxp::command::kSettings);
            TimetableEditor editor(device);
            ScriptedPrompts dialogs;
            editor.setPrompts(dialogs.prompts());
            QTRY_VERIFY2_WITH_TIMEOUT(text(editor, "l_timetableStatus").startsWith("Reading the timetable failed: " + fault.reason),
                                      qPrintable(QString(fault.name) + ": " + text(editor, "l_timetableStatus")), 5000);
            // Unlike the settings pages, which keep Save disabled after a failed read, the
            // timetable page leaves it enabled.
            QVERIFY(enabled(editor, "b_read") && enabled(editor, "b_save"));
            recorder.faults().clear();
            click(editor, "b_read");
            // Relies on the simulated recorder holding at least one timetable entry, which makes a
            // filled list the sign that the second read succeeded.
            QTRY_VERIFY_WITH_TIMEOUT(editor.findChild<QTreeWidget*>("tw_timetable")->topLevelItemCount() > 0, 5000);
            QVERIFY(text(editor, "l_timetableStatus").isEmpty());

            const Timetable edited{{QDateTime::fromString("2031-03-01T06:00:00Z", Qt::ISODate), TimetableEntry::Stop, 0, {}}};
            // Empties the list that was just read, so that entries() can later be compared with
            // the single edited entry alone.
            editor.clear();
            editor.setEntries(edited);
            // Counted after the read and just before the upload. An unchanged count at the end
            // shows that the failed upload committed nothing on the recorder.
            const int commits = recorder.sim.areas->commitCount();
            fault.inject(recorder.faults(), mmxp::command::kSettings);
            click(editor, "b_save");
            // Checked before the event loop runs again: the button has to be disabled by the click
            // itself, so that a second upload cannot be started during the first.
            QVERIFY(!enabled(editor, "b_save"));
            QTRY_VERIFY2_WITH_TIMEOUT(!dialogs.messages.isEmpty(), fault.name, 5000);
            QCOMPARE(dialogs.messages, QStringList{"Error: The timetable was not uploaded: " + fault.reason + ".\nThe list is kept; Save tries again."});
            QCOMPARE(text(editor, "l_timetableStatus"), "Not uploaded: " + fault.reason + ". The list is kept.");
            QVERIFY(enabled(editor, "b_save") && enabled(editor, "b_read"));
            QCOMPARE(editor.entries(), edited);
            QVERIFY(editor.hasUnsavedChanges());
            QCOMPARE(recorder.sim.areas->commitCount(), commits);
        }
    }

    // Start, stage questions, sensor signal and firmware upload each end in an answer on the page.
    void offsetCalibrationAndSensorSignalFailures() {
        for (const Fault& fault : kFaults) {
            Recorder recorder(202);
            const Device::Ptr device = recorder.connect();
            QVERIFY(device);
            Morvel8CalibrationWidget widget(device);
            ScriptedPrompts dialogs;
            widget.setPrompts(dialogs.prompts());
            // Keeps the last part of the test short. With the 400 ms time-out, three unanswered
            // questions asked one after another take about 1.2 s, well within the 10 s allowed
            // there.
            widget.setStagePeriod(20ms);

            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            click(widget, "b_offsetCalibration");
            QCOMPARE(dialogs.questions.size(), 1);
            QVERIFY(!enabled(widget, "b_offsetCalibration"));
            QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_calibrationStatus"), "Not started: " + fault.reason, 5000);
            QVERIFY(enabled(widget, "b_offsetCalibration"));
            // A start that failed must not leave the page asking for stages of a calibration that
            // is not running.
            QVERIFY(!widget.stagePollRunning());

            recorder.faults().clear();
            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            click(widget, "b_calibrateSensor");
            QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_sensorSignalStatus"), "Sensor calibration signal not requested: " + fault.reason, 5000);
            QVERIFY(enabled(widget, "b_calibrateSensor"));

            // Started, then the stage questions fail: after three the page stops following.
            recorder.faults().clear();
            // A dropped line fails one exchange, while the page gives up only after three failed
            // questions, so this part does not apply to it.
            if (!fault.lasts)
                continue;
            click(widget, "b_offsetCalibration");
            // The start has to succeed before the fault is set. The stage questions use the
            // datastream command, not the calibration command that started the run.
            QTRY_VERIFY_WITH_TIMEOUT(widget.stagePollRunning(), 5000);
            fault.inject(recorder.faults(), mmxp::command::kDatastream);
            QTRY_VERIFY2_WITH_TIMEOUT(text(widget, "l_calibrationStatus").startsWith("Progress lost: " + fault.reason),
                                      qPrintable(QString(fault.name) + ": " + text(widget, "l_calibrationStatus")), 10000);
            QVERIFY(!widget.stagePollRunning());
            QVERIFY(enabled(widget, "b_offsetCalibration"));
        }
    }

    // The upload is checked, then asked about naming both files; a failing exchange says how far
    // it got and gives the Run button back.
    void firmwareUploadChecksAsksAndFails() {
        QTemporaryDir dir;
        const QString fw1 = writeFile(dir, "receiver.fw1", QByteArray(600, 'a'));
        const QString fw2 = writeFile(dir, "receiver.fw2", QByteArray(300, 'b'));
        const QString bin = writeFile(dir, "receiver.bin", QByteArray(300, 'c'));
        const QString link = dir.filePath("same.fw2");
        // The link has the *.fw2 suffix that file #2 needs, so it passes the suffix check; only
        // following it to its target shows that both paths are the same file.
        QVERIFY(QFile::link(fw1, link));

        Recorder recorder(202);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel8CalibrationWidget widget(device);
        ScriptedPrompts dialogs;
        widget.setPrompts(dialogs.prompts());
        const auto run = [&](const QString& first, const QString& second) {
            child<QLineEdit>(widget, "e_gps_fw_1")->setText(first);
            child<QLineEdit>(widget, "e_gps_fw_2")->setText(second);
            click(widget, "b_runGPSFirmwareUpdate");
        };

        // The swapped pair expects two lines, which shows that the check goes on to file #2 after
        // finding file #1 wrong.
        const struct {
            QString first;
            QString second;
            QString message;
        } refused[] = {
            {fw1, bin, "Firmware file #2 must be a *.fw2 file: " + bin},
            {fw2, fw1, "Firmware file #1 must be a *.fw1 file: " + fw2 + "\nFirmware file #2 must be a *.fw2 file: " + fw1},
            {fw1, link, "Firmware files #1 and #2 are the same file: " + fw1},
        };
        for (const auto& c : refused) {
            run(c.first, c.second);
            // Compared without waiting: these refusals are decided within the click, before
            // anything is asked or sent.
            QCOMPARE(text(widget, "l_gpsUpdateMessage"), c.message);
            QVERIFY(enabled(widget, "b_runGPSFirmwareUpdate"));
        }
        QVERIFY(dialogs.questions.isEmpty());

        // Declining must leave the recorder untouched. The question has to give both paths with
        // their sizes, here 600 and 300 bytes.
        dialogs.answer = false;
        run(fw1, fw2);
        QCOMPARE(dialogs.questions.size(), 1);
        QVERIFY2(dialogs.questions[0].contains(fw1 + " (600 bytes)") && dialogs.questions[0].contains(fw2 + " (300 bytes)"),
                 qPrintable(dialogs.questions[0]));
        QVERIFY(recorder.sim.calibration->firmwareImages().empty());

        dialogs.answer = true;
        // One widget and one connection serve all the faults, so each pass starts by clearing the
        // plan. The dropped line is last in kFaults, so no pass has to follow it on a restored
        // line.
        for (const Fault& fault : kFaults) {
            recorder.faults().clear();
            fault.inject(recorder.faults(), mmxp::command::kGpsFirmware);
            run(fw1, fw2);
            // This has to be seen disabled first, because the next line takes the enabled button
            // as the end of the upload and would otherwise pass at once.
            QVERIFY(!enabled(widget, "b_runGPSFirmwareUpdate"));
            QTRY_VERIFY2_WITH_TIMEOUT(enabled(widget, "b_runGPSFirmwareUpdate"), fault.name, 5000);
            // Zero bytes because the fault is already set when the upload begins, so its first
            // exchange fails.
            QCOMPARE(text(widget, "l_gpsUpdateMessage"), "GPS firmware update failed after 0 bytes of file #1: " + fault.reason);
        }
    }

    // Closing the tab during an upload asks; closing anyway ends the upload on the recorder with
    // the end request, and the page says it was interrupted.
    void closingDuringAFirmwareUploadAsksAndEndsIt() {
        QTemporaryDir dir;
        Recorder recorder(202);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        Morvel8CalibrationWidget widget(device);
        ScriptedPrompts dialogs;
        widget.setPrompts(dialogs.prompts());
        // File #1 has 256 * 40 = 10240 bytes against 256 for file #2, so the close falls within
        // file #1. The checks at the end depend on that.
        child<QLineEdit>(widget, "e_gps_fw_1")->setText(writeFile(dir, "r.fw1", QByteArray(256 * 40, 'a')));
        child<QLineEdit>(widget, "e_gps_fw_2")->setText(writeFile(dir, "r.fw2", QByteArray(256, 'b')));
        // Slow answers, within the time-out: the upload is still running when the tab closes.
        recorder.faults().add(FaultPlan::Kind::Late, mmxp::command::kGpsFirmware, FaultPlan::kAlways, 100ms);
        auto feature = device->featureAs<CalibrationFeature>("calibration");
        // Created before the click so that no progress signal is missed. The first one shows that
        // the upload is really under way before the tab is closed.
        QSignalSpy progress(feature.get(), &CalibrationFeature::gpsFirmwareUpdateProgress);
        click(widget, "b_runGPSFirmwareUpdate");
        QVERIFY(progress.wait(5000));

        dialogs.answer = false;
        // A QCloseEvent starts out accepted, so isAccepted() turns false only when the page
        // ignores it. Sending the event directly leaves the widget alive for the checks that
        // follow.
        QCloseEvent kept;
        QCoreApplication::sendEvent(&widget, &kept);
        QVERIFY(!kept.isAccepted());
        QVERIFY(feature->gpsFirmwareUpdateRunning());

        // The tab waits for the end request's answer: it is what closing the page would take away.
        dialogs.answer = true;
        QCloseEvent closed;
        QCoreApplication::sendEvent(&widget, &closed);
        QVERIFY(!closed.isAccepted());
        QVERIFY(widget.closing());
        QCOMPARE(dialogs.questions.size(), 3); // the upload, then twice the close
        // The upload already counts as stopped here, although closing() is still true until the
        // recorder has answered the end request.
        QVERIFY(!feature->gpsFirmwareUpdateRunning());
        QTRY_VERIFY_WITH_TIMEOUT(text(widget, "l_gpsUpdateMessage").startsWith("GPS firmware update interrupted"), 5000);
        QVERIFY(!widget.closing());
        // Complete means that the recorder got the end request, not that it got all the data, so
        // the image is expected to be both complete and shorter than 10240 bytes.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sim.calibration->firmwareImages().at(mmxp::gps_firmware::kTargetFirst).complete, 5000);
        const auto image = recorder.sim.calibration->firmwareImages().at(mmxp::gps_firmware::kTargetFirst);
        QVERIFY(image.data.size() < size_t(256 * 40));
        // Ending the upload within file #1 must not let the page go on to file #2.
        QVERIFY(!recorder.sim.calibration->firmwareImages().count(mmxp::gps_firmware::kTargetSecond));
        QVERIFY(enabled(widget, "b_runGPSFirmwareUpdate"));
    }

    // A running download asks before its tab closes, as the upload does; closing anyway cancels it
    // and leaves no file behind.
    void closingDuringADownloadAsksAndCancelsIt() {
        TemporarySettings settings;
        QTemporaryDir target;
        Recorder recorder(202, kStatusFeatureBit | kFilesystemFeatureBit);
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        FilesystemBrowser browser(device->featureAs<FilesystemFeature>("filesystem"));
        int asked = 0;
        bool answer = false;
        ScriptedPrompts prompts;
        // Replaces the fixed answer with a callback that counts the questions. It captures by
        // reference, so changing answer later changes the reply to the next one.
        prompts.ask = [&](const QString&, const QString&) {
            ++asked;
            return answer;
        };
        browser.setPrompts(prompts.prompts());
        browser.findChild<QLineEdit*>("l_targetPath")->setText(target.path());
        auto* tree = browser.findChild<QTreeWidget*>("tw_items");
        // The listing arrives asynchronously; the entry must be there before first() is called on
        // the search result below.
        QTRY_VERIFY_WITH_TIMEOUT(!tree->findItems("log", Qt::MatchExactly, 0).isEmpty(), 5000);

        // Checked first with nothing running: an idle browser closes without a question.
        QCloseEvent idle;
        QCoreApplication::sendEvent(&browser, &idle);
        QVERIFY(idle.isAccepted());
        QCOMPARE(asked, 0);

        browser.findChild<QRadioButton*>("rb_raw")->setChecked(true);
        // Answered late, within the time-out: the download is still running when the tab closes.
        recorder.faults().add(FaultPlan::Kind::Late, mmxp::command::kMftp, FaultPlan::kAlways, 300ms);
        tree->findItems("log", Qt::MatchExactly, 0).first()->setCheckState(0, Qt::Checked);
        click(browser, "b_download");
        QVERIFY(browser.busy());

        QCloseEvent kept;
        QCoreApplication::sendEvent(&browser, &kept);
        QVERIFY(!kept.isAccepted());
        QCOMPARE(asked, 1);
        QVERIFY(browser.busy());

        answer = true;
        QCloseEvent closed;
        QCoreApplication::sendEvent(&browser, &closed);
        // Accepted at once, unlike the firmware upload, which holds its tab open for the end
        // request. The browser object still exists, so the cancellation can be followed to its
        // end.
        QVERIFY(closed.isAccepted());
        QCOMPARE(asked, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!browser.busy(), 10000);
        QVERIFY2(text(browser, "l_status").startsWith("Download cancelled"), qPrintable(text(browser, "l_status")));
        // Hidden files are listed too, so a partial download under a hidden name would also be
        // noticed.
        QVERIFY(QDir(target.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // The Morvel-8L's read, upload, reset and voltage point each end in an answer.
    void morvel8LCalibrationFailures() {
        for (const Fault& fault : kFaults) {
            Recorder recorder(210);
            const Device::Ptr device = recorder.connect();
            QVERIFY(device);
            // The widget reads the calibrations by itself once built, so the fault has to be in
            // place before that.
            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            Morvel8LMaintenanceWidget widget(device);
            ScriptedPrompts dialogs;
            widget.setPrompts(dialogs.prompts());
            QTRY_VERIFY2_WITH_TIMEOUT(text(widget, "l_maintenanceStatus").startsWith("Reading the calibrations failed: " + fault.reason),
                                      qPrintable(QString(fault.name) + ": " + text(widget, "l_maintenanceStatus")), 5000);
            QVERIFY(enabled(widget, "b_uploadChannelCalibrations") && enabled(widget, "b_resetCalibrations"));

            // Fills all six channels, as the failed read supplied no values. Each offset is its
            // own channel number, so finding "3" in e_ch3Offset later shows that this channel kept
            // its own input.
            for (int c = 0; c < 6; ++c) {
                child<QLineEdit>(widget, qPrintable(QString("e_ch%1Offset").arg(c)))->setText(QString::number(c));
                child<QLineEdit>(widget, qPrintable(QString("e_ch%1Scale").arg(c)))->setText("1000");
            }
            recorder.faults().clear();
            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            click(widget, "b_uploadChannelCalibrations");
            QVERIFY(!enabled(widget, "b_uploadChannelCalibrations"));
            QTRY_VERIFY2_WITH_TIMEOUT(!dialogs.messages.isEmpty(), fault.name, 5000);
            QVERIFY2(dialogs.messages.last().startsWith("Error: The calibrations were not all uploaded: " + fault.reason),
                     qPrintable(dialogs.messages.last()));
            QCOMPARE(text(widget, "l_maintenanceStatus"), "Failed: " + fault.reason);
            QVERIFY(enabled(widget, "b_uploadChannelCalibrations"));
            QCOMPARE(child<QLineEdit>(widget, "e_ch3Offset")->text(), QString("3"));

            recorder.faults().clear();
            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            click(widget, "b_resetCalibrations");
            // The upload's error is still the last message at the click, so the wait is for the
            // text and not merely for a message. It also means that last() never meets an empty
            // list.
            QTRY_COMPARE_WITH_TIMEOUT(dialogs.messages.last(), "Error: The calibrations were not reset: " + fault.reason + ".", 5000);
            QVERIFY(enabled(widget, "b_resetCalibrations"));

            recorder.faults().clear();
            fault.inject(recorder.faults(), mmxp::command::kCalibration);
            child<QDoubleSpinBox>(widget, "sb_voltageValue")->setValue(24.5);
            click(widget, "b_calibrateVoltage");
            QVERIFY(!enabled(widget, "b_calibrateVoltage"));
            // This failure is reported on the status line instead of in a box. The line still
            // shows the upload's "Failed: " text or a later one, so the wait lasts until the
            // voltage message replaces it.
            QTRY_COMPARE_WITH_TIMEOUT(text(widget, "l_maintenanceStatus"), "Voltage point not set: " + fault.reason, 5000);
            QVERIFY(enabled(widget, "b_calibrateVoltage"));
        }
    }
};

// Supplies the application object that the widgets need and whose events the waits in these tests
// process.
QTEST_MAIN(PageFailuresTest)
#include "tst_pagefailures.moc"
