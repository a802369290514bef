// Batch actions over simulated fleets on loopback: every recorder ends with the result it earned.

#include "device/features/common/genericsetupfeature.h"
#include "support/filesbelow.h"
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "fleet/batchrunner.h"
#include "fleet/downloadmarks.h"
#include "fleet/newfilesdownload.h"
#include "fleet/recorderactions.h"
#include "fleet/settingsapplyaction.h"
#include "support/simulatedfleet.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

// Lets a BatchOutcome travel in a QVariant, as the outcome column of the data table and its QFETCH
// need. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(BatchOutcome)

namespace {

// Decodes the block held by the simulator itself and reads nothing over the connection, so a test
// sees what the recorder really holds. Type 18 has a record layout of its own; the other types
// used here go through the Morvel-8 format.
QMap<QString, QVariant> decodedSettings(const SimulatedFleet::Recorder& recorder) {
    const byte_array block = recorder.sim.settings->block();
    if (recorder.type() == 18)
        return Morvel18SettingsRecord::decode(block);
    const MdxfSettings::Ptr settings = createMorvel8MdxfSettings();
    settings->parse(block);
    return settings->values();
}

// Runs the batch to its end; the results, or none when it did not end in time.
QVector<BatchResult> runBatch(SimulatedFleet& fleet, std::shared_ptr<BatchAction> action, const QStringList& addresses,
                              QList<QList<QVariant>>* progress = nullptr, int timeoutMs = 30000) {
    BatchRunner runner(fleet.devices, std::move(action));
    QSignalSpy finished(&runner, &BatchRunner::finished);
    QSignalSpy progressed(&runner, &BatchRunner::progress);
    // Hands out the recorded progress on both ways out, also after a time-out. The guard is
    // declared after the spies, so it runs before they are destroyed.
    const auto keep = qScopeGuard([&] {
        if (progress)
            *progress = progressed;
    });
    runner.start(addresses);
    // The batch may end within start() itself. wait() only notices a signal that comes while it
    // waits, so the spy is looked at first; otherwise a batch already ended would count as timed
    // out.
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return {};
    // The results are the signal's first argument. They stand in the order of the addresses passed
    // in, and the tests index them by it.
    return finished.first().first().value<QVector<BatchResult>>();
}

// The card's recordings (every file in a folder), as relative paths.
QStringList recordingsOn(const SimulatedFleet::Recorder& recorder) {
    QStringList files;
    // A path with a single slash lies in the card's root and is passed over; "/2099-01-01/a.mseed"
    // has two and is kept. The leading slash is cut off, so that the rest can be compared with
    // paths below a local folder.
    for (const std::string& path : recorder.sim.storage->files())
        if (QString::fromStdString(path).count('/') > 1)
            files << QString::fromStdString(path).mid(1);
    // The tests compare whole lists, so the order has to be fixed.
    files.sort();
    return files;
}

// An action whose recorders never answer, to see the runner end them.
class QuietAction : public BatchAction {
public:
    explicit QuietAction(std::chrono::milliseconds limit) : limit_(limit) {}
    QString title() const override { return QStringLiteral("Wait"); }
    QString doneWord() const override { return QStringLiteral("done"); }
    std::chrono::milliseconds timeLimit() const override { return limit_; }
    // An empty reason means that the action suits the recorder; without it no job would be run and
    // there would be nothing to end.
    QString notApplicable(const Device&) const override { return {}; }
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override {
        struct Silent : RecorderJob {
            using RecorderJob::RecorderJob;
            // Reports neither a result nor progress, so the job can only be ended from outside: by
            // the time limit or by the loss of its device.
            void start() override {}
        };
        return std::make_unique<Silent>(device);
    }

private:
    const std::chrono::milliseconds limit_;
};

} // namespace

// Every test that needs recorders builds a fleet of its own, so faults, hooks and settings never
// carry over to another test or data row. The class has Q_OBJECT in a .cpp file, which is why the
// moc include must stay at the end.
class TestBatchActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void settingsFileAppliedAcrossFleetWithRefusalsAndDrop();
    void settingsFileOfAnotherFamilyIsRefusedForIt();
    void actionOutcomes_data();
    void actionOutcomes();
    void downloadNewFilesFetchesOnlyWhatIsNew();
    void downloadConvertsIntoNamedFolders();
    void downloadMarksBelongToTheFolder();
    void downloadKeepsNoShortCopyOfAGrowingFile();
    void cancelEndsWaitingRecordersAsCancelled();
    void aWriteOutlivingItsTimeLimitIsTakenOffTheLine_data();
    void aWriteOutlivingItsTimeLimitIsTakenOffTheLine();
    void runnerEndsWhatNeverEnds_data();
    void runnerEndsWhatNeverEnds();
    void naturalPathOrder_data();
    void naturalPathOrder();
};

// Sends one file to sixteen recorders, three of which must keep their settings, each for a
// different reason: a refused write, a lost connection and a value that does not fit. The other
// thirteen must take exactly the three settings that apply to them.
void TestBatchActions::settingsFileAppliedAcrossFleetWithRefusalsAndDrop() {
    // Fifteen of the Morvel-8 family and one Morvel-18, whose capture interval field is 16 bits.
    SimulatedFleet fleet({202, 203, 204, 210, 202, 203, 204, 210, 202, 203, 204, 202, 203, 204, 202, 18});
    QVERIFY(fleet.connectAll());
    // Places in the list of types above, used alike for the recorders, the results and the saved
    // settings; a change to that list has to be followed here. Places 3 and 7 are of type 210,
    // place 15 is the only type 18.
    const int kNaks = 3, kDrops = 7, kMorvel18 = 15;
    hookSettingsWrites(*fleet.recorders[kNaks], [](const MmxpPacket& request) { return RecorderModel::nak(request); });
    std::atomic<bool> dropped{false};
    SimServer* dropping = fleet.recorders[kDrops]->server.get();
    hookSettingsWrites(*fleet.recorders[kDrops], [dropping, &dropped](const MmxpPacket&) -> std::optional<MmxpPacket> {
        // exchange() returns the former value, so only the first write arms the drop. Returning no
        // packet leaves the request to the simulator's usual handling.
        if (!dropped.exchange(true))
            dropping->faults().dropAfterBytes(0); // the answer to the first piece never arrives
        return std::nullopt;
    });

    // Kept in two forms: the decoded values for comparing single settings, the raw bytes for
    // showing that a recorder was not touched at all.
    std::vector<QMap<QString, QVariant>> before;
    std::vector<byte_array> blocksBefore;
    for (const auto& recorder : fleet.recorders) {
        before.push_back(decodedSettings(*recorder));
        blocksBefore.push_back(recorder->sim.settings->block());
    }

    // The first three settings fit the Morvel-8 family. capture_interval is not applicable there,
    // and on the Morvel-18 its 70000 is above 65535, the most that 16 bits hold. The station name
    // and the address belong to one unit, and the masked password is no password, so these three
    // are left out.
    const QString file = QStringLiteral("# settings of FLEET01\n"
                                        "frequency=500\n"
                                        "filelength=30\n"
                                        "evdet/sta_length=2\n"
                                        "capture_interval=70000\n"
                                        "station_name=COPIED\n"
                                        "ethernet/ip=10.1.2.3\n"
                                        "ftp/password=********\n");
    QStringList malformed;
    const auto lines = settingsTextLines(file, malformed);
    QVERIFY(malformed.isEmpty());
    // An open Settings tab hears nothing of the batch: it would reload its form over the
    // operator's edits and report a save it did not make.
    const auto pageFeature = fleet.devices->device(fleet.recorders[0]->address)->featureAs<GenericSetupFeature>("settings");
    QSignalSpy pageReads(pageFeature.get(), &GenericSetupFeature::settingsUpdated);
    QSignalSpy pageSaves(pageFeature.get(), &GenericSetupFeature::settingsUploaded);
    // With an empty origin the file is not tied to a family, so the Morvel-18 gets as far as the
    // check of its values and is refused for capture_interval. The false leaves out what belongs
    // to one unit.
    const QVector<BatchResult> results = runBatch(fleet, std::make_shared<SettingsApplyAction>(lines, SettingsOrigin{}, false), fleet.addresses());
    // A failed QCOMPARE leaves the test function, so the loop below never indexes a list that is
    // too short, such as the empty one after a time-out.
    QCOMPARE(results.size(), 16);
    QCOMPARE(pageReads.size() + pageSaves.size(), 0);

    for (int i = 0; i < 16; ++i) {
        const SimulatedFleet::Recorder& recorder = *fleet.recorders[size_t(i)];
        const BatchResult& result = results[i];
        const QMap<QString, QVariant> after = decodedSettings(recorder);
        QCOMPARE(result.address, recorder.address);
        QCOMPARE(result.serial, recorder.serial());
        // What belongs to one unit is never copied.
        QCOMPARE(after.value("station_name"), before[size_t(i)].value("station_name"));
        QCOMPARE(after.value("ethernet/ip"), before[size_t(i)].value("ethernet/ip"));
        // Whatever the reason, these three must hold the same bytes as before and must have seen
        // no commit. The checks after the continue are for completed writes only.
        if (i == kNaks || i == kDrops || i == kMorvel18) {
            QVERIFY2(recorder.sim.settings->block() == blocksBefore[size_t(i)], qPrintable(recorder.address));
            QCOMPARE(recorder.sim.settings->commitCount(), 0);
            continue;
        }
        QCOMPARE(result.outcome, BatchOutcome::Done);
        QCOMPARE(after.value("frequency").toUInt(), 500u);
        QCOMPARE(after.value("filelength").toUInt(), 30u);
        QCOMPARE(after.value("evdet/sta_length").toDouble(), 2.0);
        QVERIFY(result.details.join('\n').contains("capture_interval")); // not applicable here
        // Everything not named in the file is as it was.
        QMap<QString, QVariant> untouched = after;
        // Puts the former values back for the three settings that were meant to change. Any
        // difference left afterwards is a setting changed without being asked for.
        for (const char* key : {"frequency", "filelength", "evdet/sta_length"})
            untouched.insert(key, before[size_t(i)].value(key));
        QCOMPARE(untouched, before[size_t(i)]);
    }

    // A NAK to a settings write ends as Refused, while in actionOutcomes a NAK to a state switch
    // or a firmware image ends as Failed. The reason also has to say that the recorder kept its
    // settings.
    QCOMPARE(results[kNaks].outcome, BatchOutcome::Refused);
    QVERIFY2(results[kNaks].reason.contains("the recorder refused the request") && results[kNaks].reason.contains("kept its settings"),
             qPrintable(results[kNaks].reason));
    QCOMPARE(results[kDrops].outcome, BatchOutcome::Failed);
    QVERIFY2(results[kDrops].reason.contains("the connection was lost") && results[kDrops].reason.contains("kept its settings"),
             qPrintable(results[kDrops].reason));
    QCOMPARE(results[kMorvel18].outcome, BatchOutcome::Refused);
    QVERIFY2(results[kMorvel18].reason.contains("capture_interval: '70000' is not"), qPrintable(results[kMorvel18].reason));
    // The NAK and the value that does not fit make the 2 refused, the lost connection the 1
    // failed: 16 - 3 = 13 changed.
    QCOMPARE(BatchRunner::summary(results, "changed"), QStringLiteral("13 changed, 2 refused, 1 failed"));
}

// A Morvel-8's export names channel keys a Morvel-18 has too: previewed and applied over a mixed
// fleet, the Morvel-18s are refused with the reason and nothing reaches them.
void TestBatchActions::settingsFileOfAnotherFamilyIsRefusedForIt() {
    // The families alternate: places 0 and 2 are of the Morvel-8 family, 1 and 3 are Morvel-18s,
    // and the loops below pick them by these numbers.
    SimulatedFleet fleet({202, 18, 203, 18});
    QVERIFY(fleet.connectAll());
    std::vector<byte_array> blocksBefore;
    for (const auto& recorder : fleet.recorders)
        blocksBefore.push_back(recorder->sim.settings->block());
    // The origin is put in front of the settings and read back from the same text below. It is
    // what gets the Morvel-18s refused, since the channel keys alone would suit them too.
    const QString file = settingsOriginText(202) + "frequency=500\nchannel[0]/name=N\nchannel[0]/gain_index=0\n";
    QStringList malformed;
    const auto lines = settingsTextLines(file, malformed);
    const SettingsOrigin origin = settingsOriginOf(file);
    const QString foreign = QStringLiteral("not written: the file was read from a Morvel-8 (type 202); this recorder is a Morvel-18");

    // The preview writes nothing and says per recorder what would change.
    const QVector<BatchResult> preview =
        runBatch(fleet, std::make_shared<SettingsApplyAction>(lines, origin, false, SettingsApplyAction::Mode::Preview), fleet.addresses());
    // Place 2 is a type 203 and takes a file read from a type 202: the family decides, not the
    // exact type. Only frequency is counted, as the two channel lines would change nothing on
    // these recorders.
    for (int i : {0, 2}) {
        QCOMPARE(preview[i].outcome, BatchOutcome::Done);
        QVERIFY2(preview[i].reason.startsWith("1 setting(s) would change: frequency"), qPrintable(preview[i].reason));
        QVERIFY2(preview[i].details.contains("frequency: 250 -> 500"), qPrintable(preview[i].details.join('\n')));
    }
    // The preview must refuse with the very text the real run gives, so that the operator learns
    // of it before anything is written.
    for (int i : {1, 3}) {
        QCOMPARE(preview[i].outcome, BatchOutcome::Refused);
        QCOMPARE(preview[i].reason, foreign);
    }
    for (const auto& recorder : fleet.recorders)
        QCOMPARE(recorder->sim.settings->commitCount(), 0);

    // The same lines and origin without the preview mode, so this run does write. The commit
    // counts were checked before it, while they could still only come from the preview.
    const QVector<BatchResult> applied = runBatch(fleet, std::make_shared<SettingsApplyAction>(lines, origin, false), fleet.addresses());
    for (int i : {0, 2}) {
        QCOMPARE(applied[i].outcome, BatchOutcome::Done);
        QCOMPARE(decodedSettings(*fleet.recorders[size_t(i)]).value("frequency").toUInt(), 500u);
    }
    // Besides the result, the recorder itself is looked at: no commit and the same bytes show that
    // nothing was written before the refusal.
    for (int i : {1, 3}) {
        QCOMPARE(applied[i].outcome, BatchOutcome::Refused);
        QCOMPARE(applied[i].reason, foreign);
        QCOMPARE(fleet.recorders[size_t(i)]->sim.settings->commitCount(), 0);
        QVERIFY(fleet.recorders[size_t(i)]->sim.settings->block() == blocksBefore[size_t(i)]);
    }
}

// A fault is given as its kind and its command, as in "nak state"; an empty one lets the simulator
// answer normally. The reason need only occur somewhere in the result's reason. An action that
// does not suit the type ends as Skipped, not as Failed.
void TestBatchActions::actionOutcomes_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<BatchOutcome>("outcome");
    QTest::addColumn<QString>("reason");

    QTest::newRow("timetable on a Morvel-8") << 202u << "timetable" << "" << BatchOutcome::Done << "uploaded";
    QTest::newRow("timetable on a Morvel-8L") << 210u << "timetable" << "" << BatchOutcome::Skipped << "not applicable";
    QTest::newRow("timetable, recorder silent") << 202u << "timetable" << "silent settings" << BatchOutcome::Failed
                                                << "no answer from the recorder (time-out)";
    QTest::newRow("state switch") << 202u << "registration" << "" << BatchOutcome::Done << "now registration";
    QTest::newRow("state switch refused") << 203u << "registration" << "nak state" << BatchOutcome::Failed
                                          << "the recorder refused the request";
    QTest::newRow("state switch unanswered") << 18u << "registration" << "silent state" << BatchOutcome::Failed
                                             << "no answer from the recorder (time-out)";
    QTest::newRow("firmware on a Morvel-8") << 202u << "firmware" << "" << BatchOutcome::Done << "both images sent";
    QTest::newRow("firmware on a Morvel-18") << 18u << "firmware" << "" << BatchOutcome::Skipped << "not applicable";
    QTest::newRow("firmware refused part way") << 203u << "firmware" << "nak firmware" << BatchOutcome::Failed
                                               << "the recorder refused the request";
}

void TestBatchActions::actionOutcomes() {
    QFETCH(uint, type);
    QFETCH(QString, action);
    QFETCH(QString, fault);
    QFETCH(BatchOutcome, outcome);
    QFETCH(QString, reason);

    SimulatedFleet fleet({type});
    QVERIFY(fleet.connectAll());
    SimulatedFleet::Recorder& recorder = *fleet.recorders[0];
    // Translates the second word of a fault. The timetable has no entry of its own: it travels
    // under the settings command, so "silent settings" is what stops its upload.
    const QMap<QString, int> commands{{"settings", mmxp::command::kSettings}, {"state", mmxp::command::kState},
                                      {"firmware", mmxp::command::kGpsFirmware}};
    // Every kind not starting with "nak" counts as silent. section(' ', 1) gives what follows the
    // first space: "nak firmware" yields "firmware". A word missing from the map would yield 0, so
    // a new row may need an entry there.
    if (!fault.isEmpty())
        recorder.server->faults().add(fault.startsWith("nak") ? FaultPlan::Kind::Nak : FaultPlan::Kind::Silent,
                                      commands.value(fault.section(' ', 1)));

    // Lives until the end of the test, because the firmware action is given only the paths and the
    // images must still be there when the batch runs.
    QTemporaryDir files;
    std::shared_ptr<BatchAction> batch;
    if (action == "timetable") {
        Timetable timetable;
        timetable.append({QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC), 1, 100, {1, 1, 1, 1, 1, 1}});
        batch = std::make_shared<TimetableUploadAction>(timetable);
    } else if (action == "registration") {
        // The same state code is read back from the simulator at the end.
        batch = std::make_shared<StateChangeAction>(1);
    } else {
        // Reached for every action that is neither timetable nor registration, here only firmware.
        // Two images of 700 bytes each give the 1400 bytes at which the progress has to end.
        for (const char* name : {"gps.fw1", "gps.fw2"}) {
            QFile image(files.filePath(name));
            QVERIFY(image.open(QIODevice::WriteOnly));
            image.write(QByteArray(700, 'x'));
        }
        batch = std::make_shared<GpsFirmwareAction>(files.filePath("gps.fw1"), files.filePath("gps.fw2"));
    }

    // Stays empty when the device has no timetable feature, since there is then no object to
    // watch. It must be set up before the batch runs, or an upload message would be missed.
    std::optional<QSignalSpy> editorUploads;
    if (const auto timetableFeature = fleet.devices->device(recorder.address)->featureAs<TimetableFeature>("timetable"))
        editorUploads.emplace(timetableFeature.get(), &TimetableFeature::timetableUploaded);
    QList<QList<QVariant>> progress;
    const QVector<BatchResult> results = runBatch(fleet, batch, fleet.addresses(), &progress);
    QCOMPARE(results.size(), 1);
    if (action == "firmware" && outcome == BatchOutcome::Done) {
        // Both images' bytes, the padding of their last pieces not counted.
        QCOMPARE(progress.last().value(2).toLongLong(), 1400);
        QCOMPARE(progress.last().value(3).toLongLong(), 1400);
        // The third and fourth arguments are the bytes done and the bytes in all. Counting the
        // padding would carry the first past the second, which this loop would show even if the
        // last report were right.
        for (const QList<QVariant>& report : progress)
            QVERIFY(report.value(2).toLongLong() <= report.value(3).toLongLong());
    }
    if (editorUploads)
        QCOMPARE(editorUploads->size(), 0); // the Timetable tab's own upload message stays away
    QCOMPARE(results[0].outcome, outcome);
    QVERIFY2(results[0].reason.contains(reason), qPrintable(results[0].reason));
    // Asks the simulator for its state, so that a result claiming success is not enough.
    if (action == "registration" && outcome == BatchOutcome::Done)
        QCOMPARE(recorder.sim.state->stateCode(), 1);
}

// Three runs share one set of marks. The first fetches everything from the good recorder and
// nothing whole from the failing one, the second fetches what each still lacks, and the third
// finds nothing to do.
void TestBatchActions::downloadNewFilesFetchesOnlyWhatIsNew() {
    SimulatedFleet fleet({202, 204});
    QVERIFY(fleet.connectAll());
    QTemporaryDir target;
    QTemporaryDir settingsDir;
    // An INI file in a temporary folder: the marks start empty, and the settings of the user
    // running the test are not touched.
    const auto store = std::make_shared<QSettings>(settingsDir.filePath("marks.ini"), QSettings::IniFormat);
    const auto marks = std::make_shared<DownloadMarks>(store);
    // Each run gets a new action but the same marks, so what one run knows of an earlier one can
    // only have come through the marks.
    const auto download = [&] {
        return std::make_shared<NewFilesDownloadAction>(target.path(), DownloadFormat::Raw, NewFilesDownloadAction::FolderNaming::Serial, marks);
    };
    SimulatedFleet::Recorder& good = *fleet.recorders[0];
    SimulatedFleet::Recorder& failing = *fleet.recorders[1];
    // The folder is named by the serial number as eight upper-case hex digits with leading zeros:
    // 0xA1B2 would give 0000A1B2.
    const QString goodFolder = target.filePath(QString::number(good.serial(), 16).rightJustified(8, '0').toUpper());
    const QString failingFolder = target.filePath(QString::number(failing.serial(), 16).rightJustified(8, '0').toUpper());
    failing.sim.mftp->endFilesAfter(100); // every file comes short

    QVector<BatchResult> results = runBatch(fleet, download(), fleet.addresses());
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, BatchOutcome::Done);
    QCOMPARE(filesBelow(goodFolder), recordingsOn(good));
    // Equal names are not enough: each local file is compared byte for byte with the one on the
    // card.
    for (const QString& file : recordingsOn(good)) {
        QFile local(QDir(goodFolder).filePath(file));
        QVERIFY(local.open(QIODevice::ReadOnly));
        const byte_array onCard = *good.sim.storage->file("/" + file.toStdString());
        QCOMPARE(local.readAll(), QByteArray(reinterpret_cast<const char*>(onCard.data()), int(onCard.size())));
    }
    QCOMPARE(results[1].outcome, BatchOutcome::Failed);
    QVERIFY(filesBelow(failingFolder).isEmpty()); // a short file is never under its name
    // The failing recorder must get no mark. With one, the second run would take its files as
    // fetched and they would never arrive.
    QVERIFY(marks->newest(failing.serial(), failingFolder).isEmpty());
    QVERIFY(!marks->newest(good.serial(), goodFolder).isEmpty());

    // A recording added since, and the failing recorder mended: each fetches what it lacks.
    good.sim.storage->addFile("/2099-01-01/20990101_000000.mseed", byte_array(3000, std::byte{7}));
    // No limit any more: from here on files come whole.
    failing.sim.mftp->endFilesAfter(std::nullopt);
    // Taken before the second run. The count may grow by one only, which shows that files fetched
    // earlier are not even requested again.
    const size_t requestsBefore = good.sim.mftp->fileRequests().size();
    results = runBatch(fleet, download(), fleet.addresses());
    QCOMPARE(results[0].outcome, BatchOutcome::Done);
    QVERIFY2(results[0].reason.contains("1 new file"), qPrintable(results[0].reason));
    QCOMPARE(good.sim.mftp->fileRequests().size(), requestsBefore + 1);
    QCOMPARE(good.sim.mftp->fileRequests().back().path, std::string("/2099-01-01/20990101_000000.mseed"));
    QCOMPARE(QFileInfo(QDir(goodFolder).filePath("2099-01-01/20990101_000000.mseed")).size(), 3000);
    QCOMPARE(results[1].outcome, BatchOutcome::Done);
    // All its recordings arrive in the second run, although the first had already tried them.
    QCOMPARE(filesBelow(failingFolder), recordingsOn(failing));

    // Nothing added: nothing fetched.
    results = runBatch(fleet, download(), {good.address});
    // Nothing to fetch is a result of its own, apart from both Done and a failure.
    QCOMPARE(results[0].outcome, BatchOutcome::NoChange);
}

// Files fetched into one folder are not "no change" for another: each folder has its own marks,
// and a download of everything or forgotten marks fetch it all again.
void TestBatchActions::downloadMarksBelongToTheFolder() {
    // Marks are kept for a serial number and a folder together. Two target folders and one shared
    // set of marks show that neither folder's downloads affect what is new for the other.
    SimulatedFleet fleet({202, 203});
    QVERIFY(fleet.connectAll());
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir settingsDir;
    const auto marks = std::make_shared<DownloadMarks>(std::make_shared<QSettings>(settingsDir.filePath("m.ini"), QSettings::IniFormat));
    const auto download = [&](const QString& target, NewFilesDownloadAction::Which which) {
        return std::make_shared<NewFilesDownloadAction>(target, DownloadFormat::Raw, NewFilesDownloadAction::FolderNaming::Serial, marks, which);
    };
    const auto folderOf = [&fleet](const QString& target, int i) {
        return QDir(target).filePath(QString::number(fleet.recorders[size_t(i)]->serial(), 16).rightJustified(8, '0').toUpper());
    };
    using Which = NewFilesDownloadAction::Which;
    // Only the first recorder is fetched into the first folder, so it alone has a mark when the
    // second folder is filled.
    QCOMPARE(runBatch(fleet, download(first.path(), Which::NewSinceLastDownload), {fleet.recorders[0]->address})[0].outcome,
             BatchOutcome::Done);

    // The first recorder already has a mark for the other folder and must still deliver every file
    // here, just like the second one, which has none.
    const QVector<BatchResult> results = runBatch(fleet, download(second.path(), Which::NewSinceLastDownload), fleet.addresses());
    for (int i : {0, 1}) {
        QCOMPARE(results[i].outcome, BatchOutcome::Done);
        QCOMPARE(filesBelow(folderOf(second.path(), i)), recordingsOn(*fleet.recorders[size_t(i)]));
    }
    // The run into the second folder must have left the first folder's mark in place, so there is
    // nothing new here.
    QCOMPARE(runBatch(fleet, download(first.path(), Which::NewSinceLastDownload), {fleet.recorders[0]->address})[0].outcome,
             BatchOutcome::NoChange);

    // Everything again: the files there are kept, as the recorder has them.
    QDir(folderOf(first.path(), 0)).removeRecursively();
    // The files are gone, but the mark for this folder is still set. Which::Everything goes past
    // the mark and brings them back.
    QCOMPARE(runBatch(fleet, download(first.path(), Which::Everything), {fleet.recorders[0]->address})[0].outcome, BatchOutcome::Done);
    QCOMPARE(filesBelow(folderOf(first.path(), 0)), recordingsOn(*fleet.recorders[0]));
    // Forgetting takes the serial number and the folder: the same recorder's mark for the second
    // folder must survive it.
    marks->forget(fleet.recorders[0]->serial(), folderOf(first.path(), 0));
    QVERIFY(marks->newest(fleet.recorders[0]->serial(), folderOf(first.path(), 0)).isEmpty());
    QVERIFY(!marks->newest(fleet.recorders[0]->serial(), folderOf(second.path(), 0)).isEmpty());
}

// A recording the recorder is still writing is larger when its folder is listed again after the
// fetch: no short copy stays under its name and the mark stays before it, so that a later
// download fetches it whole.
void TestBatchActions::downloadKeepsNoShortCopyOfAGrowingFile() {
    SimulatedFleet fleet({202});
    QVERIFY(fleet.connectAll());
    SimulatedFleet::Recorder& recorder = *fleet.recorders[0];
    // The far date puts this file after the fleet's own recordings, so it is the newest one and
    // the mark can only reach it last.
    const std::string growing = "/2099-01-01/20990101_000000.mseed";
    recorder.sim.storage->addFile(growing, byte_array(3000, std::byte{7}));
    QTemporaryDir target;
    QTemporaryDir settingsDir;
    const auto marks = std::make_shared<DownloadMarks>(std::make_shared<QSettings>(settingsDir.filePath("m.ini"), QSettings::IniFormat));
    // The same action serves both runs, so it must carry nothing over from the first that would
    // hinder the second.
    const auto download = std::make_shared<NewFilesDownloadAction>(target.path(), DownloadFormat::Raw,
                                                                   NewFilesDownloadAction::FolderNaming::Serial, marks);
    const QString folder = QDir(target.path()).filePath(QString::number(recorder.serial(), 16).rightJustified(8, '0').toUpper());
    const QString local = QDir(folder).filePath("2099-01-01/20990101_000000.mseed");

    // The recorder writes on while its newest file is fetched.
    BatchRunner runner(fleet.devices, download);
    // The runner is driven by hand and not through runBatch, as the test has to step in while the
    // batch is under way.
    QSignalSpy finished(&runner, &BatchRunner::finished);
    bool grown = false;
    // Once the file last requested is the growing one and bytes have been counted, 500 more are
    // added, a single time. The listing after the fetch then shows 3500 bytes in place of 3000,
    // which is how the file is known to be still in use.
    connect(&runner, &BatchRunner::progress, this, [&](int, int, qint64 done, qint64) {
        if (!grown && done > 0 && recorder.sim.mftp->fileRequests().size() > 0 &&
            recorder.sim.mftp->fileRequests().back().path == growing) {
            grown = true;
            recorder.sim.storage->appendToFile(growing, byte_array(500, std::byte{8}));
        }
    });
    runner.start(fleet.addresses());
    QVERIFY(finished.wait(30000));
    // Shows that the file did grow during the run; without this the checks below might be judging
    // an ordinary download.
    QVERIFY(grown);
    const BatchResult result = finished.first().first().value<QVector<BatchResult>>()[0];
    QVERIFY2(result.reason.contains("/2099-01-01/20990101_000000.mseed still being written"), qPrintable(result.reason));
    QVERIFY(!QFile::exists(local));
    // The file still counts as after the mark, and so as new. Had the mark reached it, the next
    // run would pass it over and it would never be fetched.
    QVERIFY(DownloadMarks::isAfter(QString::fromStdString(growing), marks->newest(recorder.serial(), folder)));

    // Once it has ended, the next download fetches it whole.
    const QVector<BatchResult> again = runBatch(fleet, download, fleet.addresses());
    QCOMPARE(again[0].outcome, BatchOutcome::Done);
    // The first 3000 bytes and the 500 added. Only now does the mark move on to this file.
    QCOMPARE(QFileInfo(local).size(), 3500);
    QCOMPARE(marks->newest(recorder.serial(), folder), QString::fromStdString(growing));
}

void TestBatchActions::downloadConvertsIntoNamedFolders() {
    SimulatedFleet fleet({18});
    QVERIFY(fleet.connectAll());
    QTemporaryDir target;
    QTemporaryDir settingsDir;
    const auto marks = std::make_shared<DownloadMarks>(std::make_shared<QSettings>(settingsDir.filePath("m.ini"), QSettings::IniFormat));
    // Here the files are converted and not stored raw, so their names cannot be compared with
    // those on the card; the test looks at their endings and at what a second run does.
    const auto download = std::make_shared<NewFilesDownloadAction>(target.path(), DownloadFormat::Miniseed,
                                                                   NewFilesDownloadAction::FolderNaming::NameAndSerial, marks);
    QVector<BatchResult> results = runBatch(fleet, download, fleet.addresses());
    QCOMPARE(results[0].outcome, BatchOutcome::Done);
    // The name, an underscore and the serial number in base 16, filled with zeros to eight digits;
    // toUpper() works on the finished text and so also raises the hex letters.
    const QString folder = target.filePath(QStringLiteral("FLEET01_%1").arg(fleet.recorders[0]->serial(), 8, 16, QChar('0')).toUpper());
    const QStringList written = filesBelow(folder);
    // Needed because the loop below would pass without checking anything if no file had been
    // written.
    QVERIFY(!written.isEmpty());
    for (const QString& file : written)
        QVERIFY2(file.endsWith(".mseed") && !file.contains(".part"), qPrintable(file));
    // Converted files are named from their data: a second run finds nothing new and writes nothing.
    results = runBatch(fleet, download, fleet.addresses());
    QCOMPARE(results[0].outcome, BatchOutcome::NoChange);
    // The same list as after the first run: no file was added under another name.
    QCOMPARE(filesBelow(folder), written);
}

void TestBatchActions::cancelEndsWaitingRecordersAsCancelled() {
    SimulatedFleet fleet({202, 202, 202, 202, 202, 202});
    QVERIFY(fleet.connectAll());
    QTemporaryDir target;
    QTemporaryDir settingsDir;
    const auto marks = std::make_shared<DownloadMarks>(std::make_shared<QSettings>(settingsDir.filePath("m.ini"), QSettings::IniFormat));
    BatchRunner runner(fleet.devices, std::make_shared<NewFilesDownloadAction>(target.path(), DownloadFormat::Raw,
                                                                              NewFilesDownloadAction::FolderNaming::Serial, marks));
    QSignalSpy finished(&runner, &BatchRunner::finished);
    // The seventh address belongs to no recorder of the fleet, to see how an unconnected one fares
    // beside waiting ones.
    runner.start(fleet.addresses() << QStringLiteral("tcp://127.0.0.1:1"));
    // Comes straight after start(), before the event loop has run again, so the recorders beyond
    // the first kConcurrency are still waiting for their turn.
    runner.cancel();
    // The batch may have ended before this line, in which case waiting for another signal would
    // only time out.
    QVERIFY(!finished.isEmpty() || finished.wait(20000));
    const auto results = finished.first().first().value<QVector<BatchResult>>();
    QCOMPARE(results.size(), 7);
    // Four ran (each ends cancelled or, when too late, with its result); the other two never began.
    for (int i = NewFilesDownloadAction::kConcurrency; i < 6; ++i) {
        QCOMPARE(results[i].outcome, BatchOutcome::Cancelled);
        QVERIFY(results[i].reason.contains("before it started"));
    }
    // The unconnected recorder is last in the list and yet not Cancelled: that it cannot take part
    // is settled without its waiting for a turn.
    QCOMPARE(results[6].outcome, BatchOutcome::Skipped);
    QCOMPARE(results[6].reason, QStringLiteral("not connected"));
}

// Both texts are the end of the reason. They name what was read back, so they hold only if the
// recorder could still be asked after the write was stopped.
void TestBatchActions::aWriteOutlivingItsTimeLimitIsTakenOffTheLine_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("said");
    QTest::newRow("settings write") << "settings" << "the write was taken off the line; read back: the recorder kept its settings";
    QTest::newRow("timetable upload") << "timetable" << "the upload was taken off the line; read back: the recorder holds 2 other action(s)";
}

// A write whose answers come slower than the job's time limit allows: the job takes the write off
// the line, so that its commit never goes out, and says what the recorder holds, read back.
void TestBatchActions::aWriteOutlivingItsTimeLimitIsTakenOffTheLine() {
    QFETCH(QString, action);
    QFETCH(QString, said);
    // Differs from the real action in its time limit alone, so the job under test is the one used
    // in practice; the same goes for the timetable action below.
    struct QuickSettingsAction : SettingsApplyAction {
        using SettingsApplyAction::SettingsApplyAction;
        std::chrono::milliseconds timeLimit() const override { return std::chrono::milliseconds(300); }
    };
    struct QuickTimetableAction : TimetableUploadAction {
        using TimetableUploadAction::TimetableUploadAction;
        std::chrono::milliseconds timeLimit() const override { return std::chrono::milliseconds(300); }
    };
    SimulatedFleet fleet({202});
    QVERIFY(fleet.connectAll());
    SimulatedFleet::Recorder& recorder = *fleet.recorders[0];
    const byte_array blockBefore = recorder.sim.settings->block();
    // Both areas are saved whichever action runs, so that a write to the wrong one would show as
    // well.
    const byte_array timetableBefore = recorder.sim.areas->area(mmxp::settings::kTimetableArea); // two actions
    SimServer* server = recorder.server.get();
    std::shared_ptr<BatchAction> batch;
    if (action == "settings") {
        // Slowed once the write begins: every answer in time, all of them too late for the job.
        hookSettingsWrites(recorder, [server, slowed = std::make_shared<std::atomic<bool>>(false)](const MmxpPacket&) -> std::optional<MmxpPacket> {
            // From the first write on, each answer is held back for 250 ms. One fits into the
            // limit of 300 ms, two take 500 ms and do not. The fault is added only once, and what
            // comes before the write stays quick.
            if (!slowed->exchange(true))
                server->faults().add(FaultPlan::Kind::Late, mmxp::command::kSettings, FaultPlan::kAlways, std::chrono::milliseconds(250));
            return std::nullopt;
        });
        QStringList malformed;
        batch = std::make_shared<QuickSettingsAction>(settingsTextLines("frequency=500\n", malformed), SettingsOrigin{}, false);
    } else {
        // Here the delay applies from the start and not only from the first write.
        server->faults().add(FaultPlan::Kind::Late, mmxp::command::kSettings, FaultPlan::kAlways, std::chrono::milliseconds(250));
        Timetable timetable;
        // Forty entries, ten minutes apart, against the two the recorder holds: the number read
        // back tells which timetable is there.
        for (int i = 0; i < 40; ++i)
            timetable.append({QDateTime(QDate(2030, 1, 1), QTime(12, 0), Qt::UTC).addSecs(600 * i), 1, 100, {1, 1, 1, 1, 1, 1}});
        batch = std::make_shared<QuickTimetableAction>(timetable);
    }
    const QVector<BatchResult> results = runBatch(fleet, batch, fleet.addresses());
    QCOMPARE(results[0].outcome, BatchOutcome::Failed);
    // Beginning and end are checked apart, as other words may stand between them. The 0.3 s is the
    // limit of 300 ms set above.
    QVERIFY2(results[0].reason.startsWith("no result within 0.3 s") && results[0].reason.endsWith(said), qPrintable(results[0].reason));
    // Left alone, the write's task would have sent its commit within two response time-outs.
    QVERIFY(!QTest::qWaitFor([&recorder] { return recorder.sim.settings->commitCount() + recorder.sim.areas->commitCount() > 0; }, 3000));
    // Beyond the missing commit, the stored bytes themselves must be the old ones.
    QVERIFY(recorder.sim.settings->block() == blockBefore);
    QVERIFY(recorder.sim.areas->area(mmxp::settings::kTimetableArea) == timetableBefore);
}

// In the first row the limit of 1 s ends the job. In the second it is 60 s, longer than the 20 s
// the test waits, so only the closing of the device can end the batch in time.
void TestBatchActions::runnerEndsWhatNeverEnds_data() {
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<bool>("closeDevice");
    QTest::addColumn<QString>("reason");
    QTest::newRow("silent past the time limit") << 1000 << false << "no result within 1 s: the recorder or its line stopped answering";
    QTest::newRow("device closed meanwhile") << 60000 << true << "the recorder was disconnected during the batch";
}

void TestBatchActions::runnerEndsWhatNeverEnds() {
    QFETCH(int, limitMs);
    QFETCH(bool, closeDevice);
    QFETCH(QString, reason);
    SimulatedFleet fleet({202});
    QVERIFY(fleet.connectAll());
    BatchRunner runner(fleet.devices, std::make_shared<QuietAction>(std::chrono::milliseconds(limitMs)));
    QSignalSpy finished(&runner, &BatchRunner::finished);
    runner.start(fleet.addresses());
    // Closed only after start(), when the job already has its device. Closed earlier, the recorder
    // would be skipped as not connected and the job never tried.
    if (closeDevice)
        fleet.connections->disconnectLine(fleet.recorders[0]->address);
    QVERIFY(finished.wait(20000));
    const auto results = finished.first().first().value<QVector<BatchResult>>();
    QCOMPARE(results[0].outcome, BatchOutcome::Failed);
    // The whole text is compared, so the two causes cannot be taken for each other.
    QCOMPARE(results[0].reason, reason);
}

// True means that the path is newer than the mark and would be fetched. An empty mark comes before
// everything, and the marked file itself is not after its own mark. Digits count as numbers: day10
// is after day9, though as plain text "1" sorts before "9".
void TestBatchActions::naturalPathOrder_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mark");
    QTest::addColumn<bool>("after");
    QTest::newRow("nothing fetched yet") << "/2026-12-12/a.mseed" << "" << true;
    QTest::newRow("later day") << "/2026-12-13/a.mseed" << "/2026-12-12/z.mseed" << true;
    QTest::newRow("unpadded numbers") << "/day10/x" << "/day9/x" << true;
    QTest::newRow("same file") << "/2026-12-12/a.mseed" << "/2026-12-12/a.mseed" << false;
    QTest::newRow("folder's files before longer folder name") << "/2026-12-12/z" << "/2026-12-12x/a" << false;
    QTest::newRow("earlier") << "/2026-12-11/z.mseed" << "/2026-12-12/a.mseed" << false;
}

void TestBatchActions::naturalPathOrder() {
    QFETCH(QString, path);
    QFETCH(QString, mark);
    QFETCH(bool, after);
    QCOMPARE(DownloadMarks::isAfter(path, mark), after);
}

// Runs the tests with a QCoreApplication, whose event loop the waiting spies need, and without a
// display.
QTEST_GUILESS_MAIN(TestBatchActions)
#include "tst_batchactions.moc"
