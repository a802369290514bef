// The batch dialog and menu against a simulated fleet on loopback.

#include "../scriptedprompts.h"
#include "fleet/settingsapplyaction.h"
#include "support/simulatedfleet.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/batchactionsmenu.h"
#include "ui/fleet/batchdialog.h"

#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>

namespace {

// In the first test two of these four values count as changes on the recorders that accept the
// file, so their rows read "2 setting(s) changed". capture_interval is the line its type 18
// recorder is refused for.
const char* const kSettingsFile = "frequency=500\nfilelength=30\ncapture_interval=70000\nstation_name=COPIED\n";

} // namespace

// The tests build their own fleets, wait in connectAll() until the recorders are identified, and
// hand over the addresses in fleet order, so row n of a dialog's table belongs to
// fleet.recorders[n].
class TestBatchDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsAndSummaryAfterFailures();
    void previewOfAMixedFleet();
    void menuAsksBeforeTouchingRecorders_data();
    void menuAsksBeforeTouchingRecorders();
};

void TestBatchDialog::rowsAndSummaryAfterFailures() {
    // The checks below rely on this order: 2 will refuse the write, 5 will lose its line, 7 (type
    // 18) cannot take the file, and 0, 1, 3, 4 and 6 accept it.
    SimulatedFleet fleet({202, 203, 204, 202, 210, 202, 203, 18});
    QVERIFY(fleet.connectAll());
    // The hook's NAK replaces the settings service's answer, so the write never reaches the
    // simulated settings; other settings requests still do.
    hookSettingsWrites(*fleet.recorders[2], [](const MmxpPacket& request) { return RecorderModel::nak(request); });
    std::atomic<bool> dropped{false};
    SimServer* dropping = fleet.recorders[5]->server.get();
    hookSettingsWrites(*fleet.recorders[5], [dropping, &dropped](const MmxpPacket&) -> std::optional<MmxpPacket> {
        // exchange() gives back the old value, so only the first write arms the drop. A later one
        // finds true and goes to the settings service undisturbed.
        if (!dropped.exchange(true))
            dropping->faults().dropAfterBytes(0);
        return std::nullopt;
    });
    QStringList malformed;
    const auto lines = settingsTextLines(kSettingsFile, malformed);
    // No recorder of the fleet was connected under this address; it becomes the ninth row, the one
    // to be skipped.
    const QString gone = QStringLiteral("tcp://127.0.0.1:1");

    BatchDialog dialog(fleet.devices, std::make_shared<SettingsApplyAction>(lines, SettingsOrigin{}, false), fleet.addresses() << gone);
    dialog.show();
    QTableWidget* table = dialog.table();
    QCOMPARE(table->rowCount(), 9);
    QCOMPARE(table->item(0, BatchDialog::NameColumn)->text(), QStringLiteral("FLEET01"));
    QCOMPARE(table->item(0, BatchDialog::SerialColumn)->text(), QStringLiteral("00005100"));
    QCOMPARE(dialog.button()->text(), QStringLiteral("Cancel"));
    // The spy has to exist before start(), or a batch that finishes inside that call would go
    // unnoticed.
    QSignalSpy finished(&dialog, &BatchDialog::finished);
    dialog.start();
    // wait() only sees a signal emitted after it is called, so one that has already arrived is
    // looked for first.
    QVERIFY(!finished.isEmpty() || finished.wait(30000));

    const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
    for (int row : {0, 1, 3, 4, 6}) {
        QCOMPARE(cell(row, BatchDialog::ResultColumn), QStringLiteral("changed"));
        QVERIFY2(cell(row, BatchDialog::ReasonColumn).contains("2 setting(s) changed"), qPrintable(cell(row, BatchDialog::ReasonColumn)));
        // The cell holds only the number of changes; the names of the settings are in its tool
        // tip.
        QVERIFY(table->item(row, BatchDialog::ReasonColumn)->toolTip().contains("station_name"));
    }
    QCOMPARE(cell(2, BatchDialog::ResultColumn), QStringLiteral("refused"));
    QVERIFY(cell(2, BatchDialog::ReasonColumn).contains("the recorder refused the request"));
    QCOMPARE(cell(5, BatchDialog::ResultColumn), QStringLiteral("failed"));
    QVERIFY(cell(5, BatchDialog::ReasonColumn).contains("the connection was lost"));
    // This recorder has no hook, so the refusal comes from the file not suiting its type, and the
    // reason must name the setting.
    QCOMPARE(cell(7, BatchDialog::ResultColumn), QStringLiteral("refused"));
    QVERIFY(cell(7, BatchDialog::ReasonColumn).contains("capture_interval"));
    QCOMPARE(cell(8, BatchDialog::ResultColumn), QStringLiteral("skipped"));
    QCOMPARE(cell(8, BatchDialog::ReasonColumn), QStringLiteral("not connected"));
    // The counts cover the nine rows: 5 + 2 + 1 + 1.
    QCOMPARE(dialog.summaryText(), QStringLiteral("5 changed, 2 refused, 1 failed, 1 skipped"));
    QCOMPARE(dialog.button()->text(), QStringLiteral("Close"));

    // The documentation's picture of a batch's result.
    if (const QString out = qEnvironmentVariable("MORVEL_BATCH_SCREENSHOT"); !out.isEmpty()) {
        dialog.resize(1280, 420);
        table->clearSelection();
        // Without a selection or a current cell the picture shows no highlight; the short wait
        // lets the resize be painted before grab().
        table->setCurrentItem(nullptr);
        QTest::qWait(50);
        QVERIFY(dialog.grab().save(out));
    }
}

// A Morvel-8's file previewed over a mixed fleet: per recorder what would change, the Morvel-18
// refused with the reason, nothing written (also the documentation's picture of a preview).
void TestBatchDialog::previewOfAMixedFleet() {
    SimulatedFleet fleet({202, 203, 18, 210});
    QVERIFY(fleet.connectAll());
    // The origin text makes settingsOriginOf() yield type 202. The first test passes an empty
    // origin instead, so there the type 18 recorder is refused for a setting and here for where
    // the file came from.
    const QString file = settingsOriginText(202) + "frequency=500\nfilelength=30\nchannel[0]/name=N\nchannel[0]/gain_index=0\n";
    QStringList malformed;
    BatchDialog preview(fleet.devices,
                        std::make_shared<SettingsApplyAction>(settingsTextLines(file, malformed), settingsOriginOf(file), false,
                                                              SettingsApplyAction::Mode::Preview),
                        fleet.addresses());
    preview.show();
    QSignalSpy finished(&preview, &BatchDialog::finished);
    preview.start();
    QVERIFY(!finished.isEmpty() || finished.wait(20000));
    for (const auto& recorder : fleet.recorders)
        QCOMPARE(recorder->sim.settings->commitCount(), 0);
    QCOMPARE(preview.table()->item(2, BatchDialog::ResultColumn)->text(), QStringLiteral("refused"));
    QCOMPARE(preview.table()->item(2, BatchDialog::ReasonColumn)->text(),
             QStringLiteral("not written: the file was read from a Morvel-8 (type 202); this recorder is a Morvel-18"));
    QCOMPARE(preview.summaryText(), QStringLiteral("3 would change, 1 refused"));
    const QString out = qEnvironmentVariable("MORVEL_PREVIEW_SCREENSHOT");
    // The checks are done by now; what follows only makes the picture.
    if (out.isEmpty())
        return;
    preview.resize(1400, 260);
    preview.table()->clearSelection();
    preview.table()->setCurrentItem(nullptr);
    QTest::qWait(50);
    QVERIFY(preview.grab().save(out));
}

// `started` says whether a second dialog, the one that writes, follows the preview.
void TestBatchDialog::menuAsksBeforeTouchingRecorders_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("started");
    QTest::newRow("no: nothing runs") << false << false;
    QTest::newRow("yes: the batch runs") << true << true;
}

void TestBatchDialog::menuAsksBeforeTouchingRecorders() {
    QFETCH(bool, answer);
    QFETCH(bool, started);
    SimulatedFleet fleet({202, 202});
    QVERIFY(fleet.connectAll());
    QTemporaryDir files;
    QFile file(files.filePath("fleet.settings.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kSettingsFile);
    file.close();
    ScriptedPrompts prompts;
    prompts.answer = answer;
    prompts.openName = file.fileName();
    const QStringList selected = fleet.addresses() << QStringLiteral("tcp://127.0.0.1:1");
    QWidget window;
    BatchActionsMenu menu(fleet.devices, [selected] { return selected; }, &window);
    menu.setPrompts(&prompts);
    // A QPointer turns null when its dialog is deleted, so a batch that has gone shows up as null
    // and not as a dangling pointer.
    QList<QPointer<BatchDialog>> batches;
    connect(&menu, &BatchActionsMenu::batchStarted, this, [&batches](BatchDialog* dialog) { batches << dialog; });
    // -1 stands for "never asked". The count is taken inside confirm(), before the answer is
    // given, so 0 proves that the preview wrote nothing.
    int commitsWhenAsked = -1;
    prompts.onConfirm = [&] { commitsWhenAsked = fleet.recorders[0]->sim.settings->commitCount(); };
    menu.applySettingsFile();
    // First the preview: every recorder's row says what would change, and nothing is written.
    QCOMPARE(batches.size(), 1);
    BatchDialog* preview = batches.first();
    QTRY_VERIFY_WITH_TIMEOUT(prompts.questions.size() == 1, 20000);
    QCOMPARE(preview->table()->item(0, BatchDialog::ResultColumn)->text(), QStringLiteral("would change"));
    QVERIFY(preview->table()->item(0, BatchDialog::ReasonColumn)->toolTip().contains("frequency: 250 -> 500"));
    QCOMPARE(commitsWhenAsked, 0);
    // Three addresses were selected but only two recorders are connected, and the question counts
    // those two.
    QVERIFY2(prompts.questions[0].contains("2 recorder(s)"), qPrintable(prompts.questions[0]));
    QVERIFY2(!prompts.questions[0].contains("not connected"), qPrintable(prompts.questions[0]));
    // The scripted confirm() returns at once, so a "yes" must already have opened the second
    // dialog when the wait above ends.
    QCOMPARE(batches.size(), started ? 2 : 1);
    if (started) {
        BatchDialog* dialog = batches.last();
        QVERIFY(dialog);
        // The summary stays empty until there is a result, so it serves as the sign that the batch
        // has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->summaryText().isEmpty(), 20000);
        // The four settings arrive in one commit, and the preview has added none.
        QCOMPARE(fleet.recorders[0]->sim.settings->commitCount(), 1);
        dialog->close();
    }
    preview->close();
}

QTEST_MAIN(TestBatchDialog)
#include "tst_batchdialog.moc"
