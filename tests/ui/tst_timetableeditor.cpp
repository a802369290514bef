// The "Timetable" tab against the simulated recorder over loopback TCP: read, edited, saved to and
// loaded from a timetable text file, uploaded, and what the recorder's area then holds.
#include "device/featurefactoryregistry.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "io/mmxp/mmxpprotocol.h"
#include "scriptedprompts.h"
#include "simmemoryareas.h"
#include "simulatedrecorder.h"
#include "support/logcapture.h"
#include "ui/common/timetableeditor/newactiondialog.h"
#include "ui/common/timetableeditor/timetableeditor.h"
#include "ui/common/timetableeditor/utctimefield.h"
#include "ui/genericdevicewidget.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace {

// Every simulated recorder here is built with this one registry, whatever its number, so any
// difference in features between 202 and 210 comes from the recorder and not from what was
// registered.
FeatureFactoryRegistry::Ptr features() {
    auto registry = std::make_shared<FeatureFactoryRegistry>();
    registry->addFactory(std::make_shared<TimetableFeatureFactory>());
    registry->addFactory(std::make_shared<CalibrationFeatureFactory>());
    registry->addFactory(std::make_shared<Morvel8LCalibrationFeatureFactory>());
    return registry;
}

// Each literal passed in ends in "Z". Without a zone Qt::ISODate would read it as local time, and
// toUTC() would then shift it by the offset of the machine running the test.
QDateTime utc(const QString& text) { return QDateTime::fromString(text, Qt::ISODate).toUTC(); }

// Decodes the simulator's memory area directly, so the result shows what was really written and
// not what the editor or the device object believes it sent.
Timetable onRecorder(const SimulatedRecorder& recorder) { return deserializeTimetable(recorder.sim.areas->area(mmxp::settings::kTimetableArea)); }

// Fills the action dialog that the next click opens, and presses OK.
void answerActionDialog(std::function<void(QDialog&)> fill) {
    // Must be called before the click that opens the dialog. The click does not return until the
    // dialog closes, and the timer fires in the event loop that runs meanwhile. fill is copied
    // because this function has returned by then.
    QTimer::singleShot(0, [fill] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<NewActionDialog*>(widget); dialog && dialog->isVisible()) {
                fill(*dialog);
                // accept() is called on the dialog itself, so the enabled state of the OK button
                // plays no part here; okEnabled() is what checks that.
                dialog->accept();
                return;
            }
        // QFAIL marks the test as failed but returns from this lambda only, so the calling test
        // runs on to its next check.
        QFAIL("no action dialog open");
    });
}

// typeIndex and gains are rows of the combo boxes, not shown values: type row 1 gives a Stop and
// row 2 a DailyStart, and gain row 3 stands for a gain of 8. Channels beyond the end of gains keep
// what the dialog offers. The action is in the list when this returns.
void addAction(TimetableEditor& editor, int typeIndex, const QDateTime& time, const QString& frequency = "100", QVector<int> gains = {}) {
    answerActionDialog([=](QDialog& dialog) {
        dialog.findChild<QComboBox*>("cb_actionType")->setCurrentIndex(typeIndex);
        dialog.findChild<UtcTimeField*>("timeField")->setDateTime(time);
        dialog.findChild<QComboBox*>("cb_frequency")->setCurrentText(frequency);
        for (int i = 0; i < gains.size(); ++i)
            dialog.findChild<QComboBox*>(QString("cb_ch%1gain").arg(i))->setCurrentIndex(gains[i]);
    });
    QTest::mouseClick(editor.findChild<QPushButton*>("b_addEntry"), Qt::LeftButton);
}

// Types into a line edit as the operator does, over what it held.
void type(QLineEdit* edit, const QString& text) {
    // Key events are used rather than setText(), so the field goes through the same signals as
    // real typing, textEdited included. Without the selection, Backspace would take only one
    // character and the new text would join the old.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

bool okEnabled(const QDialog& dialog) { return dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled(); }

// button is the object name, not the caption. It is looked up at run time, so renaming a widget in
// the editor still compiles and only shows when the test runs.
void click(QWidget& widget, const char* button) { QTest::mouseClick(widget.findChild<QPushButton*>(button), Qt::LeftButton); }

QTreeWidget* list(QWidget& editor) { return editor.findChild<QTreeWidget*>("tw_timetable"); }

QStringList tabTitles(const QTabWidget& tabs) {
    QStringList titles;
    for (int i = 0; i < tabs.count(); ++i)
        titles << tabs.tabText(i);
    return titles;
}

// Returns the full path, or an empty string if the file cannot be opened. The QFile closes as it
// goes out of scope, so the content is on disk before a caller loads it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return file.fileName();
}

// An editor on a recorder whose timetable has been read.
struct EditorOnRecorder {
    // The QVERIFY macros belong in test functions, so the constructor reports through ready
    // instead. A test must check ready before using editor, which stays null when the connection
    // fails.
    EditorOnRecorder() : recorder(202, features()) {
        device = recorder.connect();
        if (!device)
            return;
        editor = std::make_unique<TimetableEditor>(device);
        // The scripted prompts go in before the event loop runs below, so nothing said during the
        // first read can open a real message box.
        editor->setPrompts(dialogs.prompts());
        // Rows in the list are the sign that the read has arrived. This relies on the simulator's
        // default timetable having entries; with an empty one the wait would run its full 5
        // seconds and leave ready false.
        ready = QTest::qWaitFor([this] { return list(*editor)->topLevelItemCount() > 0; }, 5000);
    }

    // Members are destroyed in reverse order: the editor goes first, then the prompts and the
    // device it was given, and the recorder last. Keep this order when adding members.
    SimulatedRecorder recorder;
    Device::Ptr device;
    ScriptedPrompts dialogs;
    std::unique_ptr<TimetableEditor> editor;
    bool ready = false;
};

} // namespace

// Each test builds its own dialog, recorder or page and leaves nothing for the next, so any of
// them can be run alone and in any order.
class TimetableEditorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }

    void newActionDefaults_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDateTime>("start");
        QTest::newRow("within a minute") << utc("2026-12-14T09:00:01Z") << utc("2026-12-14T09:01:00Z");
        // The edge of rounding up: a time already on the minute stays as it is and does not move
        // on to 09:01.
        QTest::newRow("on the minute") << utc("2026-12-14T09:00:00Z") << utc("2026-12-14T09:00:00Z");
        // One second of rounding carries through minute, hour, day, month and year.
        QTest::newRow("last second of a day") << utc("2026-12-31T23:59:59Z") << utc("2027-01-01T00:00:00Z");
    }
    // A new action starts at the next whole minute, in UTC, said beside the field; channels are
    // numbered 1 to 6 as on the Settings tab.
    void newActionDefaults() {
        QFETCH(QDateTime, now);
        QFETCH(QDateTime, start);
        // The clock is passed in, so the default start can be compared with a fixed time instead
        // of the moment the test happens to run.
        NewActionDialog dialog(nullptr, [now] { return now; });
        QCOMPARE(dialog.windowTitle(), QString("New action"));
        QCOMPARE(dialog.dateTime(), start);
        // Checked separately because QDateTime compares moments: a local time for the same instant
        // would pass the comparison above.
        QCOMPARE(dialog.dateTime().timeSpec(), Qt::UTC);
        QCOMPARE(dialog.findChild<QLabel*>("l_timeZone")->text(), QString("UTC"));
        QCOMPARE(dialog.type(), int(TimetableEntry::Start));
        QCOMPARE(dialog.frequency(), 100);
        for (int channel = 0; channel < 6; ++channel)
            QCOMPARE(dialog.gain(channel), 0);
        // Channels are indexed 0 to 5, so 6 is one past the end; it must read as 0 and not fail.
        QCOMPARE(dialog.gain(6), 0);
        QStringList labels;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text().endsWith(" gain"))
                labels << label->text();
        // findChildren() follows the object tree, not the layout on screen, so the labels are
        // sorted first. Sorting as text is enough while the channel numbers have one digit.
        labels.sort();
        QCOMPARE(labels, (QStringList{"Ch1 gain", "Ch2 gain", "Ch3 gain", "Ch4 gain", "Ch5 gain", "Ch6 gain"}));
    }

    void typedTimes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDateTime>("read"); // invalid: refused, OK disabled
        // Left empty where the wording is not checked; the time and the OK button are still
        // compared for such rows.
        QTest::addColumn<QString>("said");
        QTest::newRow("two-digit year") << "01.01.30 12:00:00" << utc("2030-01-01T12:00:00Z") << "Tuesday 1 January 2030, 12:00:00 UTC";
        QTest::newRow("short fields, no seconds") << "1.2.2030 7:05" << utc("2030-02-01T07:05:00Z") << "Friday 1 February 2030, 07:05:00 UTC";
        QTest::newRow("year first") << "2030-01-01 12:00:00" << utc("2030-01-01T12:00:00Z") << "";
        // Two-digit years fall in two centuries: 99 is read as 1999, while 30 in the first row is
        // 2030.
        QTest::newRow("last century") << "31.12.99 23:59:59" << utc("1999-12-31T23:59:59Z") << "";
        // 2028 is a leap year, so this day exists; the next row has a day that never does.
        QTest::newRow("date alone is midnight") << "29.02.2028" << utc("2028-02-29T00:00:00Z") << "";
        QTest::newRow("no such day") << "30.02.2030 12:00" << QDateTime() << "Not a date and time: type it like 01.01.2030 12:00:00.";
        // 24:00 is refused and not carried over to midnight of the next day.
        QTest::newRow("no such hour") << "01.01.30 24:00" << QDateTime() << "";
        QTest::newRow("time first") << "12:00 01.01.30" << QDateTime() << "";
        // This text is a well-formed date, so it fails on the range alone and gets a message of
        // its own that names both limits.
        QTest::newRow("before the recorder's clock")
            << "01.01.1975 00:00" << QDateTime()
            << "1975-01-01 00:00:00 is outside the recorder's clock, which runs from 1980-01-06 00:00:00 to 2116-02-12 06:28:15 UTC.";
    }
    // The time is typed whole, as text, and read as typed; what it was read as is spelt out.
    void typedTimes() {
        QFETCH(QString, typed);
        QFETCH(QDateTime, read);
        QFETCH(QString, said);
        NewActionDialog dialog(nullptr, [] { return utc("2026-12-14T09:00:00Z"); });
        auto* field = dialog.findChild<UtcTimeField*>("timeField");
        type(field->findChild<QLineEdit*>("le_time"), typed);
        QCOMPARE(dialog.dateTime(), read);
        // The validity of the expected time doubles as the expected state of OK, so a refused time
        // can never be confirmed.
        QCOMPARE(okEnabled(dialog), read.isValid());
        if (!said.isEmpty())
            QCOMPARE(field->reading(), said);
    }

    // The whole round: read, add (kept in time order), delete, save to a file, clear, load it back,
    // upload; the recorder then holds exactly the list.
    void readEditedSavedLoadedAndUploaded() {
        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        TimetableEditor& editor = *setup.editor;
        const Timetable factory = deserializeTimetable(SimMemoryAreas::defaultTimetable());
        QCOMPARE(editor.entries(), factory);
        QVERIFY(!editor.hasUnsavedChanges());

        // Added latest first, so plain appending would fail the checks below. In time order 2097,
        // 2098 and 2099 take rows 2, 3 and 4, behind the two entries of the default timetable.
        addAction(editor, 2, utc("2099-03-01T12:00:00Z"), "500", {1, 2, 3, 4, 5, 1});
        addAction(editor, 1, utc("2098-03-01T12:00:00Z"));
        addAction(editor, 3, utc("2097-01-01T00:00:00Z"));
        QVERIFY(editor.hasUnsavedChanges());
        Timetable entries = editor.entries();
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries[2].time, utc("2097-01-01T00:00:00Z"));
        QCOMPARE(entries[3].type, int(TimetableEntry::Stop));
        QCOMPARE(entries[4].type, int(TimetableEntry::DailyStart));
        QCOMPARE(entries[4].frequency, 500);
        QCOMPARE(entries[4].gains, (QVector<int>{1, 2, 3, 4, 5, 1}));
        QCOMPARE(list(editor)->topLevelItem(4)->text(2), QString("500 Hz"));
        // The list shows gains, the entry holds codes, and each code is a power of two: codes 1,
        // 2, 3, 4, 5, 1 appear as 2, 4, 8, 16, 32, 2.
        QCOMPARE(list(editor)->topLevelItem(4)->text(3), QString("2, 4, 8, 16, 32, 2"));
        QCOMPARE(list(editor)->headerItem()->text(0), QString("Time (UTC)"));

        // Delete works on the current row, here the 2097 action. What remains is kept in entries
        // as the reference for both the file and the upload.
        list(editor)->setCurrentItem(list(editor)->topLevelItem(2));
        click(editor, "b_deleteEntry");
        entries = editor.entries();
        QCOMPARE(entries.size(), 4);

        QTemporaryDir dir;
        // A name without the ending gets ".timetable.txt" added; the second save, whose name
        // already has it, must not get it twice.
        setup.dialogs.saveName = dir.filePath("plan");
        click(editor, "b_saveToFile");
        QVERIFY(QFile::exists(dir.filePath("plan.timetable.txt")));
        setup.dialogs.saveName = dir.filePath("again.timetable.txt");
        click(editor, "b_saveToFile");
        QVERIFY(QFile::exists(dir.filePath("again.timetable.txt")));
        QVERIFY(!QFile::exists(dir.filePath("again.timetable.txt.timetable.txt")));

        // Emptied first, because otherwise a load that did nothing would still pass the comparison
        // below.
        click(editor, "b_clear");
        QCOMPARE(list(editor)->topLevelItemCount(), 0);
        setup.dialogs.openName = dir.filePath("plan.timetable.txt");
        click(editor, "b_loadFromFile");
        QCOMPARE(editor.entries(), entries);
        // A loaded list counts as unsaved even though it came from a file: unsaved means not yet
        // on the recorder.
        QVERIFY(editor.hasUnsavedChanges());

        click(editor, "b_save");
        // The upload finishes after the click has returned, so the memory area is read only once
        // the completion message is there.
        QTRY_VERIFY_WITH_TIMEOUT(setup.dialogs.messages.contains("Operation completed: Timetable uploaded"), 5000);
        QCOMPARE(onRecorder(setup.recorder), entries);
        QVERIFY(!editor.hasUnsavedChanges());
        QVERIFY(setup.dialogs.questions.isEmpty());
    }

    // A read replaces the list with what the recorder holds, so a Save never uploads copies.
    void aSecondReadDoesNotDoubleTheList() {
        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        const Timetable first = setup.editor->entries();
        auto feature = setup.device->featureAs<TimetableFeature>("timetable");
        QSignalSpy updated(feature.get(), &TimetableFeature::timetableUpdated);
        feature->readTimetable();
        // The answer may come before a wait would start: count it instead.
        QTRY_VERIFY_WITH_TIMEOUT(updated.count() > 0, 5000);
        // The editor's queued update was posted before the spy counted the signal.
        QCoreApplication::processEvents();
        QCOMPARE(setup.editor->entries(), first);
        // Replacing the list from a read must not count as an edit by the operator.
        QVERIFY(!setup.editor->hasUnsavedChanges());
    }

    void timetableFilesAsTheyLoad() {
        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        QTemporaryDir dir;
        // Gives the expected entry for the "start" cases. A gain missing from the file becomes 0
        // for gain0 and 1 for the others, so a file with only gain2 set to 4 loads as {0, 1, 4, 1,
        // 1, 1}. A missing frequency becomes 100.
        const auto start = [](QVector<int> gains, int frequency = 100) {
            return TimetableEntry{utc("2027-01-05T20:00:00Z"), TimetableEntry::Start, uint16_t(frequency), gains};
        };
        const TimetableEntry stop{utc("2027-01-06T04:00:00Z"), TimetableEntry::Stop, 0, {}};
        const struct {
            const char* name;
            QByteArray content;
            QString message; // empty: loads without one
            std::optional<Timetable> loaded; // none: the list stays as it was
        } cases[] = {
            {"missing gains", R"([{"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": 250, "gain2": 4}])", {},
             Timetable{start({0, 1, 4, 1, 1, 1}, 250)}},
            {"missing frequency", R"([{"type": "start", "start": "2027-01-05T20:00:00Z", "gain0": 3, "gain1": 0}])", {},
             Timetable{start({3, 0, 1, 1, 1, 1})}},
            {"unknown type skipped", R"([{"type": "pause", "start": "2027-01-05T21:00:00Z"}, {"type": "stop", "start": "2027-01-06T04:00:00Z"}])",
             {}, Timetable{stop}},
            {"not an array", R"({"type": "stop", "start": "2027-01-06T04:00:00Z"})", "Error: Unable to parse timetable", std::nullopt},
            {"before the recorder's clock", R"([{"type": "stop", "start": "1979-06-01T00:00:00Z"}])", "is before 1980-01-06", std::nullopt},
            {"time without zone", R"([{"type": "stop", "start": "2027-01-06T04:00:00"}])", "has no time zone", std::nullopt},
            {"fractional frequency", R"([{"type": "start", "start": "2027-01-05T20:00:00Z", "frequency": 250.5}])", "not a whole number",
             std::nullopt},
            {"gain outside the list", R"([{"type": "start", "start": "2027-01-05T20:00:00Z", "gain0": 7}])", "gain codes 0 to 6", std::nullopt},
        };
        for (const auto& c : cases) {
            // Taken afresh for each case, because a file that loads replaces the list; a refused
            // one must leave exactly what the case before it left.
            const Timetable before = setup.editor->entries();
            setup.dialogs.messages.clear();
            setup.dialogs.openName = writeFile(dir, QString(c.name) + ".timetable.txt", c.content);
            click(*setup.editor, "b_loadFromFile");
            if (c.message.isEmpty())
                QVERIFY2(setup.dialogs.messages.isEmpty(), c.name);
            else
                QVERIFY2(setup.dialogs.messages.join('\n').contains(c.message), qPrintable(QString(c.name) + ": " + setup.dialogs.messages.join('\n')));
            QVERIFY2(setup.editor->entries() == c.loaded.value_or(before), c.name);
        }
        setup.dialogs.messages.clear();
        // No case above has this name, so the file does not exist in the directory.
        setup.dialogs.openName = dir.filePath("absent.timetable.txt");
        click(*setup.editor, "b_loadFromFile");
        QCOMPARE(setup.dialogs.messages, QStringList{"Error: Unable to open file"});
    }

    // Passed actions, two at one moment and a channel 5 gain the recorder cannot keep are shown; the
    // upload asks first, and a "no" sends nothing.
    void theListIsCheckedBeforeItIsUploaded() {
        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        TimetableEditor& editor = *setup.editor;
        // With the clock fixed in 2026, the 2020 action has passed and the 2030 ones have not, on
        // whatever day the test runs.
        editor.setClock([] { return utc("2026-12-14T09:00:00Z"); });
        auto* check = editor.findChild<QLabel*>("l_timetableCheck");
        // isHidden() asks whether the label itself was hidden. isVisible() would be false in any
        // case, as the editor is never shown in this test.
        QVERIFY(check->isHidden());

        addAction(editor, 0, utc("2020-01-01T00:00:00Z"));
        addAction(editor, 0, utc("2030-01-01T00:00:00Z"), "100", {0, 0, 0, 0, 0, 1});
        addAction(editor, 1, utc("2030-01-01T00:00:00Z"));
        QVERIFY(!check->isHidden());
        const QString warnings = check->text();
        QVERIFY2(warnings.contains("2020-01-01 00:00:00 Start: This time has passed"), qPrintable(warnings));
        // Two, because each of the two actions at that moment gets its own line.
        QCOMPARE(warnings.count("Another action is at the same time"), 2);
        // The list is in time order, so row 0 is the 2020 action. Row 1 has nothing wrong with it
        // and must carry no icon.
        QVERIFY(!list(editor)->topLevelItem(0)->icon(0).isNull());
        QVERIFY(list(editor)->topLevelItem(1)->icon(0).isNull());

        // The commit count is the measure of whether anything was written to the recorder; it is
        // compared after each attempt.
        const int commits = setup.recorder.sim.areas->commitCount();
        setup.dialogs.answer = false;
        click(editor, "b_save");
        QCOMPARE(setup.dialogs.questions.size(), 1);
        QCOMPARE(setup.recorder.sim.areas->commitCount(), commits);

        // What would change on its way to the recorder (here a channel 5 gain it cannot keep, which
        // only a caller of setEntries can give) is refused, not asked about.
        editor.setEntries({TimetableEntry{utc("2031-01-01T00:00:00Z"), TimetableEntry::Start, 100, {0, 0, 0, 0, 0, 4}}});
        // Code 4 is a gain of 16, and the last channel can only keep 1 or 2.
        QVERIFY2(check->text().contains("gain 16 reads back as 1"), qPrintable(check->text()));
        click(editor, "b_save");
        // Still one question, although the passed 2020 action is in the list too: an entry that
        // cannot be uploaded ends the save before anything is asked.
        QCOMPARE(setup.dialogs.questions.size(), 1);
        QCOMPARE(setup.dialogs.messages.size(), 1);
        QVERIFY2(setup.dialogs.messages[0].startsWith("Error: The timetable cannot be uploaded as it is:\n2031-01-01 00:00:00 Start: "),
                 qPrintable(setup.dialogs.messages[0]));
        QCOMPARE(setup.recorder.sim.areas->commitCount(), commits);
        // setEntries() added its entry to the list rather than replacing it. 2031 is the latest
        // time, so the entry to remove is the last row.
        list(editor)->setCurrentItem(list(editor)->topLevelItem(list(editor)->topLevelItemCount() - 1));
        click(editor, "b_deleteEntry");

        setup.dialogs.answer = true;
        click(editor, "b_save");
        // The whole timetable goes over in a single commit, however many entries it has.
        QTRY_COMPARE_WITH_TIMEOUT(setup.recorder.sim.areas->commitCount(), commits + 1, 5000);
        // The two default entries and the three added above; the refused one is gone.
        QCOMPARE(onRecorder(setup.recorder).size(), 5);
    }

    // One rule for what a timetable may hold: the dialog offers only it, the list check names what
    // breaks it, and the file writer, like the loader, refuses such a list.
    void theDialogTheCheckAndTheFileKeepOneRule() {
        NewActionDialog dialog;
        auto* time = dialog.findChild<UtcTimeField*>("timeField");
        // Both limits are themselves allowed. They lie 4294967295 seconds apart, the largest value
        // an unsigned 32-bit count can hold, and the loop below tries one second beyond each.
        for (const char* edge : {"1980-01-06T00:00:00Z", "2116-02-12T06:28:15Z"}) {
            time->setDateTime(utc(edge));
            QCOMPARE(dialog.dateTime(), utc(edge));
        }
        for (const char* outside : {"1980-01-05T23:59:59Z", "2116-02-12T06:28:16Z"}) {
            time->setDateTime(utc(outside));
            QVERIFY(!dialog.dateTime().isValid());
            QVERIFY(!okEnabled(dialog));
        }
        for (int channel = 0; channel < 6; ++channel) {
            auto* gains = dialog.findChild<QComboBox*>(QString("cb_ch%1gain").arg(channel));
            QStringList offered;
            for (int i = 0; i < gains->count(); ++i)
                offered << gains->itemText(i);
            // The position in the box is the gain code, so the order matters as much as the
            // values. Index 5 is the channel labelled Ch6, which has only codes 0 and 1.
            const QStringList expected = channel == 5 ? QStringList{"1", "2"} : QStringList{"1", "2", "4", "8", "16", "32", "64"};
            QCOMPARE(offered, expected);
        }

        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        TimetableEditor& editor = *setup.editor;
        // These entries go in through setEntries(), since the dialog cannot produce them. Messages
        // count channels from 1, so a bad code at index 0 is reported for channel 1.
        const struct {
            TimetableEntry entry;
            QString problem;
        } cases[] = {
            {{utc("1979-12-31T23:00:00Z"), TimetableEntry::Stop, 0, {}}, "is before 1980-01-06 00:00:00, where the recorder's clock begins"},
            {{utc("2117-01-01T00:00:00Z"), TimetableEntry::Stop, 0, {}}, "is after 2116-02-12 06:28:15, where the recorder's clock ends"},
            {{utc("2030-01-01T00:00:00Z"), TimetableEntry::Start, 300, {0, 0, 0, 0, 0, 0}}, "Frequency 300 is not one the recorder records at"},
            {{utc("2030-01-01T00:00:00Z"), TimetableEntry::Start, 100, {7, 0, 0, 0, 0, 0}}, "Channel 1 gain code 7 is not one of 0 to 6"},
        };
        QTemporaryDir dir;
        for (const auto& c : cases) {
            // setEntries() adds to what is there, so without this the problems of earlier cases
            // would stay in the list and in the text being checked.
            editor.clear();
            editor.setEntries({c.entry});
            const QString check = editor.findChild<QLabel*>("l_timetableCheck")->text();
            QVERIFY2(check.contains(c.problem), qPrintable(check));
            setup.dialogs.messages.clear();
            setup.dialogs.saveName = dir.filePath("refused");
            click(editor, "b_saveToFile");
            QCOMPARE(setup.dialogs.messages.size(), 1);
            QVERIFY2(setup.dialogs.messages[0].startsWith("Error: The timetable cannot be saved as it is:") &&
                         setup.dialogs.messages[0].contains(c.problem),
                     qPrintable(setup.dialogs.messages[0]));
            // The path is checked with the ending that saving would add. All cases can share the
            // name because none of them may create the file.
            QVERIFY(!QFile::exists(dir.filePath("refused.timetable.txt")));
        }
    }

    // A row is changed in place, by a double click or "Change...": the dialog shows the action as
    // it is, and the list keeps its order by time and its length.
    void rowsAreChangedInPlace() {
        EditorOnRecorder setup;
        QVERIFY(setup.ready);
        TimetableEditor& editor = *setup.editor;
        editor.clear();
        editor.setEntries({TimetableEntry{utc("2030-01-01T12:00:00Z"), TimetableEntry::Start, 100, {0, 0, 0, 0, 0, 0}},
                           TimetableEntry{utc("2030-01-02T12:00:00Z"), TimetableEntry::Stop, 0, {}}});
        // The row's rectangle and the mouse events below need a window that is laid out and on
        // screen, so this test shows the editor.
        editor.resize(800, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QTreeWidget* rows = list(editor);

        // Filled by reference from inside the dialog. That works because the double click below
        // returns only after the dialog has closed, with these still in scope.
        QString title, shownTime;
        int shownFrequency = 0;
        answerActionDialog([&](QDialog& dialog) {
            title = dialog.windowTitle();
            shownTime = dialog.findChild<QLineEdit*>("le_time")->text();
            // The cast holds because answerActionDialog() passes on nothing but a NewActionDialog.
            shownFrequency = static_cast<NewActionDialog&>(dialog).frequency();
            type(dialog.findChild<QLineEdit*>("le_time"), "03.01.30 06:30");
            dialog.findChild<QComboBox*>("cb_ch2gain")->setCurrentText("8");
        });
        const QRect first = rows->visualItemRect(rows->topLevelItem(0));
        // A double click is a click and then the second press.
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, first.center());
        QCOMPARE(title, QString("Change action"));
        QCOMPARE(shownTime, QString("01.01.2030 12:00:00"));
        QCOMPARE(shownFrequency, 100);
        // Moving the start from 1 to 3 January takes it past the stop on the 2nd, so the two rows
        // swap. The typed time has no seconds and gets 00, and a gain of 8 is stored as code 3.
        const Timetable changed{TimetableEntry{utc("2030-01-02T12:00:00Z"), TimetableEntry::Stop, 0, {}},
                                TimetableEntry{utc("2030-01-03T06:30:00Z"), TimetableEntry::Start, 100, {0, 0, 3, 0, 0, 0}}};
        QCOMPARE(editor.entries(), changed);
        QCOMPARE(rows->topLevelItem(1)->text(3), QString("1, 1, 8, 1, 1, 1"));

        // Cancelled, nothing changes; "Change..." takes the selected row.
        QTimer::singleShot(0, [] {
            // The dialog has to be dismissed from the timer, as the click on "Change..." waits
            // until it closes.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<NewActionDialog*>(widget); dialog && dialog->isVisible())
                    dialog->reject();
        });
        rows->setCurrentItem(rows->topLevelItem(0));
        click(editor, "b_editEntry");
        QCOMPARE(editor.entries(), changed);
    }

    // The page built for the recorder: its tabs, the "*" of unsaved changes, and the question
    // before the page closes.
    void unsavedChangesAreMarkedAndAskedAbout() {
        // EditorOnRecorder is not used here because the page creates its own editor, which is
        // looked up below.
        SimulatedRecorder recorder(202, features());
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        std::unique_ptr<GenericDeviceWidget> page(Morvel8DeviceWidgetFactory().createWidget(device));
        QTabWidget* tabs = page->tabs();
        // Taken before any edit, so the names carry no "*" and the indexes stay good for the rest
        // of the test.
        const QStringList titles = tabTitles(*tabs);
        const int timetable = titles.indexOf("Timetable");
        QVERIFY(timetable >= 0);
        // Maintenance comes last, after the timetable.
        QCOMPARE(titles.indexOf("Maintenance"), titles.size() - 1);
        QVERIFY(timetable < titles.size() - 1);
        auto* editor = page->findChild<TimetableEditor*>();
        ScriptedPrompts dialogs;
        editor->setPrompts(dialogs.prompts());
        QTRY_VERIFY_WITH_TIMEOUT(list(*editor)->topLevelItemCount() > 0, 5000);
        QCOMPARE(page->confirmClose(), GenericDeviceWidget::CloseAnswer::Now);
        QVERIFY(dialogs.questions.isEmpty());

        // Clearing is a change like any other: an empty list differs from what the recorder holds.
        click(*editor, "b_clear");
        QCOMPARE(tabs->tabText(timetable), QString("Timetable*"));
        // Leaves the timetable tab on purpose, so that the refused close can be seen to bring the
        // operator back to it.
        tabs->setCurrentIndex(titles.size() - 1);
        dialogs.answer = false;
        QCOMPARE(page->confirmClose(), GenericDeviceWidget::CloseAnswer::Refused);
        QCOMPARE(dialogs.questions.size(), 1);
        QCOMPARE(tabs->currentIndex(), timetable);
        dialogs.answer = true;
        QCOMPARE(page->confirmClose(), GenericDeviceWidget::CloseAnswer::Now);

        click(*editor, "b_save");
        // The "*" goes only when the upload has finished, which makes it the signal that the
        // recorder can be read.
        QTRY_COMPARE_WITH_TIMEOUT(tabs->tabText(timetable), QString("Timetable"), 5000);
        // An empty timetable can be uploaded, and it wipes what the recorder held.
        QVERIFY(onRecorder(recorder).isEmpty());
    }

    void theMorvel8LPageHasMaintenanceButNoTimetable() {
        // The same registry as for 202, timetable factory included, so the missing tab follows
        // from the recorder itself.
        SimulatedRecorder recorder(210, features());
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        std::unique_ptr<GenericDeviceWidget> page(Morvel8DeviceWidgetFactory().createWidget(device));
        const QStringList titles = tabTitles(*page->tabs());
        QVERIFY(!titles.contains("Timetable"));
        // indexOf() gives -1 for a missing title, so with any tab present this proves both that
        // Maintenance exists and that it is last.
        QCOMPARE(titles.indexOf("Maintenance"), titles.size() - 1);
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so its moc output has to be included
// here; without it the program does not link.
QTEST_MAIN(TimetableEditorTest)
#include "tst_timetableeditor.moc"
