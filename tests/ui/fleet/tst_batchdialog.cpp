// The batch dialog and menu against a simulated fleet on loopback.

#include "../scriptedprompts.h"
#include "fleet/settingsapplyaction.h"
#include "support/simulatedfleet.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/batchactionsmenu.h"
#include "ui/fleet/batchdialog.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <functional>

namespace {

// An action whose recorders run until the batch is cancelled, then end as `onCancel`; `concurrency`
// at a time (0: all at once).
class UntilCancelledAction : public BatchAction {
public:
    UntilCancelledAction(int concurrency, BatchOutcome onCancel) : concurrency_(concurrency), onCancel_(onCancel) {}
    QString title() const override { return QStringLiteral("Hold"); }
    QString doneWord() const override { return QStringLiteral("held"); }
    int concurrency() const override { return concurrency_; }
    QString notApplicable(const Device&) const override { return {}; }
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override {
        struct Job : RecorderJob {
            Job(Device::Ptr device, BatchOutcome onCancel) : RecorderJob(std::move(device)), onCancel(onCancel) {}
            void start() override {}
            void cancel() override { Q_EMIT ended(onCancel, QStringLiteral("stopped"), {}); }
            BatchOutcome onCancel;
        };
        return std::make_unique<Job>(device, onCancel_);
    }

private:
    const int concurrency_;
    const BatchOutcome onCancel_;
};

const char* const kSettingsFile = "frequency=500\nfilelength=30\ncapture_interval=70000\nstation_name=COPIED\n";

// The row of the address: once a batch has ended its rows are sorted by outcome.
int rowOf(const QTableWidget* table, const QString& address) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, BatchDialog::AddressColumn)->text() == address)
            return row;
    return -1;
}

} // namespace

class TestBatchDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rowsAndSummaryAfterFailures();
    void cancelledBatchLooksCancelled_data();
    void cancelledBatchLooksCancelled();
    void previewOfAMixedFleet();
    void menuAsksBeforeTouchingRecorders_data();
    void menuAsksBeforeTouchingRecorders();
    void retryTheFailedAsksAndRunsOnlyThem();
};

void TestBatchDialog::rowsAndSummaryAfterFailures() {
    SimulatedFleet fleet({202, 203, 204, 202, 210, 202, 203, 18});
    QVERIFY(fleet.connectAll());
    hookSettingsWrites(*fleet.recorders[2], [](const MmxpPacket& request) { return RecorderModel::nak(request); });
    std::atomic<bool> dropped{false};
    SimServer* dropping = fleet.recorders[5]->server.get();
    hookSettingsWrites(*fleet.recorders[5], [dropping, &dropped](const MmxpPacket&) -> std::optional<MmxpPacket> {
        if (!dropped.exchange(true))
            dropping->faults().dropAfterBytes(0);
        return std::nullopt;
    });
    QStringList malformed;
    const auto lines = settingsTextLines(kSettingsFile, malformed);
    const QString gone = QStringLiteral("tcp://127.0.0.1:1");

    const QStringList addresses = fleet.addresses() << gone;
    BatchDialog dialog(fleet.devices, std::make_shared<SettingsApplyAction>(lines, SettingsOrigin{}, false), addresses, nullptr,
                       [gone](const QString& address) { return address == gone ? QStringLiteral("Gone (book)") : QString(); });
    dialog.show();
    QTableWidget* table = dialog.table();
    QCOMPARE(table->rowCount(), 9);
    QCOMPARE(table->item(0, BatchDialog::NameColumn)->text(), QStringLiteral("FLEET01"));
    QCOMPARE(table->item(0, BatchDialog::SerialColumn)->text(), QStringLiteral("00005100"));
    QCOMPARE(table->item(8, BatchDialog::NameColumn)->text(), QStringLiteral("Gone (book)"));
    QCOMPARE(dialog.button()->text(), QStringLiteral("Cancel"));
    QVERIFY(!dialog.retryButton()->isVisible());
    QSignalSpy finished(&dialog, &BatchDialog::finished);
    dialog.start();
    QVERIFY(!finished.isEmpty() || finished.wait(30000));

    // What went wrong first, each outcome in the order given; the names stay, the book's too.
    const auto cell = [table](int row, int column) { return table->item(row, column)->text(); };
    QStringList shown;
    for (int row = 0; row < table->rowCount(); ++row)
        shown << cell(row, BatchDialog::AddressColumn);
    QCOMPARE(shown, (QStringList{addresses[5], addresses[2], addresses[7], gone, addresses[0], addresses[1], addresses[3], addresses[4],
                                 addresses[6]}));
    QCOMPARE(cell(0, BatchDialog::ResultColumn), QStringLiteral("failed"));
    QCOMPARE(cell(0, BatchDialog::NameColumn), QStringLiteral("FLEET06"));
    QVERIFY(cell(0, BatchDialog::ReasonColumn).contains("the connection was lost"));
    QCOMPARE(cell(1, BatchDialog::ResultColumn), QStringLiteral("refused"));
    QVERIFY(cell(1, BatchDialog::ReasonColumn).contains("the recorder refused the request"));
    QCOMPARE(cell(2, BatchDialog::ResultColumn), QStringLiteral("refused"));
    QVERIFY(cell(2, BatchDialog::ReasonColumn).contains("capture_interval"));
    QCOMPARE(cell(3, BatchDialog::ResultColumn), QStringLiteral("skipped"));
    QCOMPARE(cell(3, BatchDialog::ReasonColumn), QStringLiteral("not connected"));
    QCOMPARE(cell(3, BatchDialog::NameColumn), QStringLiteral("Gone (book)"));
    for (int row = 4; row < 9; ++row) {
        QCOMPARE(cell(row, BatchDialog::ResultColumn), QStringLiteral("changed"));
        QVERIFY2(cell(row, BatchDialog::ReasonColumn).contains("2 setting(s) changed"), qPrintable(cell(row, BatchDialog::ReasonColumn)));
        QVERIFY(table->item(row, BatchDialog::ReasonColumn)->toolTip().contains("station_name"));
    }
    QCOMPARE(dialog.summaryText(), QStringLiteral("5 changed, 2 refused, 1 failed, 1 skipped"));
    QCOMPARE(dialog.button()->text(), QStringLiteral("Close"));
    // The one that failed can be tried again, and only it.
    QVERIFY(dialog.retryButton()->isVisible());
    QCOMPARE(dialog.retryButton()->text(), QStringLiteral("Retry the failed (1)"));
    QSignalSpy retry(&dialog, &BatchDialog::retryRequested);
    dialog.retryButton()->click();
    QCOMPARE(retry.count(), 1);
    QCOMPARE(retry.first().first().toStringList(), QStringList{addresses[5]});

    // The documentation's picture of a batch's result.
    if (const QString out = qEnvironmentVariable("MORVEL_BATCH_SCREENSHOT"); !out.isEmpty()) {
        dialog.resize(1280, 420);
        table->clearSelection();
        table->setCurrentItem(nullptr);
        QTest::qWait(50);
        QVERIFY(dialog.grab().save(out));
    }
}

void TestBatchDialog::cancelledBatchLooksCancelled_data() {
    QTest::addColumn<int>("concurrency");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("done"); // of the progress bar's 4
    // One at a time: two never start, the running one stops; the bar counts only the skipped.
    QTest::newRow("before their turn") << 1 << "1 skipped, 3 cancelled" << 1;
    // All at once, and each finishes when asked to stop: too late to cancel any.
    QTest::newRow("after every start") << 0 << "3 held, 1 skipped (cancelled after every recorder had started)" << 4;
}

void TestBatchDialog::cancelledBatchLooksCancelled() {
    QFETCH(int, concurrency);
    QFETCH(QString, summary);
    QFETCH(int, done);
    SimulatedFleet fleet({202, 202, 18});
    QVERIFY(fleet.connectAll());
    const QString gone = QStringLiteral("tcp://127.0.0.1:1");
    BatchDialog dialog(fleet.devices, std::make_shared<UntilCancelledAction>(concurrency, concurrency ? BatchOutcome::Cancelled : BatchOutcome::Done),
                       fleet.addresses() << gone, nullptr, [](const QString&) { return QStringLiteral("Remembered"); });
    QSignalSpy finished(&dialog, &BatchDialog::finished);
    dialog.show();
    dialog.start();
    QTRY_VERIFY(dialog.runner().running());
    dialog.button()->click();
    QVERIFY(!finished.isEmpty() || finished.wait(10000));
    QCOMPARE(dialog.summaryText(), summary);
    auto* bar = dialog.findChild<QProgressBar*>("progressBar");
    QCOMPARE(bar->maximum(), 4);
    QCOMPARE(bar->value(), done);
    QVERIFY(!dialog.retryButton()->isVisible());
    // The skipped row keeps the name it was given.
    bool named = false;
    for (int row = 0; row < dialog.table()->rowCount(); ++row)
        named |= dialog.table()->item(row, BatchDialog::AddressColumn)->text() == gone &&
                 dialog.table()->item(row, BatchDialog::NameColumn)->text() == "Remembered";
    QVERIFY(named);
}

// A Morvel-8's file previewed over a mixed fleet: per recorder what would change, the Morvel-18
// refused with the reason, nothing written (also the documentation's picture of a preview).
void TestBatchDialog::previewOfAMixedFleet() {
    SimulatedFleet fleet({202, 203, 18, 210});
    QVERIFY(fleet.connectAll());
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
    const int morvel18 = rowOf(preview.table(), fleet.recorders[2]->address);
    QCOMPARE(preview.table()->item(morvel18, BatchDialog::ResultColumn)->text(), QStringLiteral("refused"));
    QCOMPARE(preview.table()->item(morvel18, BatchDialog::ReasonColumn)->text(),
             QStringLiteral("not written: the file was read from a Morvel-8 (type 202); this recorder is a Morvel-18"));
    QCOMPARE(preview.summaryText(), QStringLiteral("3 would change, 1 refused"));
    const QString out = qEnvironmentVariable("MORVEL_PREVIEW_SCREENSHOT");
    if (out.isEmpty())
        return;
    preview.resize(1400, 260);
    preview.table()->clearSelection();
    preview.table()->setCurrentItem(nullptr);
    QTest::qWait(50);
    QVERIFY(preview.grab().save(out));
}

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
    QList<QPointer<BatchDialog>> batches;
    connect(&menu, &BatchActionsMenu::batchStarted, this, [&batches](BatchDialog* dialog) { batches << dialog; });
    int commitsWhenAsked = -1;
    prompts.onConfirm = [&] { commitsWhenAsked = fleet.recorders[0]->sim.settings->commitCount(); };
    menu.applySettingsFile();
    // First the preview: every recorder's row says what would change, and nothing is written.
    QCOMPARE(batches.size(), 1);
    BatchDialog* preview = batches.first();
    QTRY_VERIFY_WITH_TIMEOUT(prompts.questions.size() == 1, 20000);
    const int first = rowOf(preview->table(), fleet.recorders[0]->address);
    QCOMPARE(preview->table()->item(first, BatchDialog::ResultColumn)->text(), QStringLiteral("would change"));
    QVERIFY(preview->table()->item(first, BatchDialog::ReasonColumn)->toolTip().contains("frequency: 250 -> 500"));
    QCOMPARE(commitsWhenAsked, 0);
    QVERIFY2(prompts.questions[0].contains("2 recorder(s)"), qPrintable(prompts.questions[0]));
    QVERIFY2(!prompts.questions[0].contains("not connected"), qPrintable(prompts.questions[0]));
    QCOMPARE(batches.size(), started ? 2 : 1);
    if (started) {
        BatchDialog* dialog = batches.last();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->summaryText().isEmpty(), 20000);
        QCOMPARE(fleet.recorders[0]->sim.settings->commitCount(), 1);
        dialog->close();
    }
    preview->close();
}

void TestBatchDialog::retryTheFailedAsksAndRunsOnlyThem() {
    SimulatedFleet fleet({202, 202, 202});
    QVERIFY(fleet.connectAll());
    // The second recorder's line drops on its first write, and only then.
    std::atomic<bool> dropped{false};
    SimServer* dropping = fleet.recorders[1]->server.get();
    hookSettingsWrites(*fleet.recorders[1], [dropping, &dropped](const MmxpPacket&) -> std::optional<MmxpPacket> {
        if (!dropped.exchange(true))
            dropping->faults().dropAfterBytes(0);
        return std::nullopt;
    });
    QTemporaryDir files;
    QFile file(files.filePath("fleet.settings.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kSettingsFile) > 0);
    file.close();
    ScriptedPrompts prompts;
    prompts.answer = true;
    prompts.openName = file.fileName();
    const QStringList selected = fleet.addresses();
    QWidget window;
    BatchActionsMenu menu(fleet.devices, [selected] { return selected; }, &window);
    menu.setPrompts(&prompts);
    QList<QPointer<BatchDialog>> batches;
    connect(&menu, &BatchActionsMenu::batchStarted, this, [&batches](BatchDialog* dialog) { batches << dialog; });
    menu.applySettingsFile();
    // The preview, then the write.
    QTRY_COMPARE_WITH_TIMEOUT(batches.size(), 2, 30000);
    QVERIFY(!batches[0]->retryButton()->isVisible());
    BatchDialog* write = batches[1];
    QTRY_VERIFY_WITH_TIMEOUT(!write->summaryText().isEmpty(), 30000);
    QCOMPARE(write->summaryText(), QStringLiteral("2 changed, 1 failed"));
    QVERIFY(write->retryButton()->isVisible());

    // The line is back by now: the retry asks, then runs on the failed one alone.
    QTRY_VERIFY_WITH_TIMEOUT(fleet.devices->device(selected[1]) != nullptr, 10000);
    const int questions = prompts.questions.size();
    write->retryButton()->click();
    QCOMPARE(prompts.questions.size(), questions + 1);
    QVERIFY2(prompts.questions.last().contains("again on the 1 recorder(s) that failed"), qPrintable(prompts.questions.last()));
    QCOMPARE(batches.size(), 3);
    QCOMPARE(batches[2]->table()->rowCount(), 1);
    QCOMPARE(batches[2]->table()->item(0, BatchDialog::AddressColumn)->text(), selected[1]);
    QTRY_VERIFY_WITH_TIMEOUT(!batches[2]->summaryText().isEmpty(), 30000);
    QCOMPARE(batches[2]->summaryText(), QStringLiteral("1 changed"));
    for (const auto& dialog : batches)
        if (dialog)
            dialog->close();
}

QTEST_MAIN(TestBatchDialog)
#include "tst_batchdialog.moc"
