// The relay against simulated recorders over loopback TCP: in this process for the stream, the
// line's breaks and a recorder that never answers; as the real morvel-relay program for kills and
// a full disk; and the archive read back by an independent converter.
#include "relay/relay.h"

#include "archivefiles.h"
#include "relaysimulatedrecorder.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {


RecorderFollower::Timing fastTiming() {
    RecorderFollower::Timing timing;
    timing.archiveRetry = 200ms;
    timing.answerTimeout = 5s;
    timing.reconnect = ReconnectTiming{50ms, 500ms, 60s};
    return timing;
}

const StationArchiver::Codes kCodes{"XX", std::nullopt, std::nullopt};

QString relayProgram() { return QString::fromLocal8Bit(qgetenv("MORVEL_BINARY_DIR")) + "/relay/morvel-relay"; }

// The last block of a checkpoint file, or -1.
int64_t checkpointBlock(const QString& stateDir, uint32_t serial) {
    const auto checkpoint =
        ArchiveCheckpoint::load(stateDir + '/' + RecorderFollower::checkpointName(serial));
    return checkpoint.lastBlock ? int64_t(*checkpoint.lastBlock) : -1;
}

} // namespace

class RelayTest : public QObject {
    Q_OBJECT

private:
    RelayConfig config(const QTemporaryDir& dir, const QStringList& addresses) {
        RelayConfig::Overrides overrides;
        overrides.archive = dir.filePath("archive");
        overrides.state = dir.filePath("state");
        overrides.network = "XX";
        overrides.from = "0";
        overrides.addresses = addresses;
        return RelayConfig::load(std::nullopt, overrides);
    }

    // Waits until the follower's archive holds block `block`.
    static bool archivedUpTo(const RecorderFollower& follower, uint32_t block, int timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const auto last = follower.lastArchivedBlock();
            if (last && *last >= block)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    // From block 0 to the recorder's present, every data record once, in the SDS day files, with
    // the network code; read back by the reference library, the samples are the recorder's.
    void archivesEveryBlockOnceWithTheSamplesTheRecorderHolds() {
        SimulatedRecorder recorder(1001);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const uint32_t target = recorder.features.datastream->currentSqnum() + 20;
        QVERIFY(archivedUpTo(*relay.followers()[0], target));
        relay.stop();
        const uint32_t last = *relay.followers()[0]->lastArchivedBlock();
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));

        std::vector<int32_t> vertical;
        QDirIterator days(dir.filePath("archive"), {"XX.SIM01..HHZ.D.*"}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (days.hasNext())
            paths << days.next();
        paths.sort();
        QVERIFY(!paths.isEmpty());
        for (const QString& path : paths)
            for (const auto& record : libmseedpeer::readRecords(path.toStdString()))
                vertical.insert(vertical.end(), record.samples.begin(), record.samples.end());
        QVERIFY(vertical.size() > 60000);
        for (size_t i = 0; i < vertical.size(); ++i)
            QCOMPARE(vertical[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
    }

    // Ten breaks of the line while blocks flow: the archive is the one an unbroken stream makes.
    void tenDroppedLinesLeaveNoGapAndNoDuplicate() {
        SimulatedRecorder recorder(1002);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        uint32_t target = recorder.features.datastream->currentSqnum();
        for (int drop = 0; drop < 10; ++drop) {
            QVERIFY2(archivedUpTo(follower, target), qPrintable(follower.statusLine()));
            recorder.server->dropConnections();
            target = *follower.lastArchivedBlock() + 5;
        }
        QVERIFY2(archivedUpTo(follower, target), qPrintable(follower.statusLine()));
        relay.stop();
        const uint32_t last = *follower.lastArchivedBlock();
        QVERIFY(recorder.server->acceptedCount() >= 11);
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
    }

    // A recorder that comes back from a restart with lower block numbers is archived from its
    // current block on: what was archived stays, the new blocks follow, the gap is logged.
    void aRecorderThatNumbersAnewIsFollowedFromItsCurrentBlock() {
        SimulatedRecorder recorder(1008);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        QVERIFY(archivedUpTo(follower, recorder.features.datastream->currentSqnum()));
        const uint32_t before = *follower.lastArchivedBlock();
        const auto oldBlocks = recorder.blocks(before + 1);
        recorder.features.datastream->resetStorage();
        recorder.server->dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(follower.lastArchivedBlock() && *follower.lastArchivedBlock() < before &&
                                     *follower.lastArchivedBlock() >= recorder.features.datastream->requestedSqnums().back() + 3,
                                 30000);
        relay.stop();
        const uint32_t after = *follower.lastArchivedBlock();
        // The stream went on from the recorder's current block at the reconnection.
        const uint32_t resumed = recorder.features.datastream->requestedSqnums().back();
        QVERIFY(resumed <= after);
        // Both runs of blocks, each once: the archive is what the old blocks and then the new ones make.
        QTemporaryDir expected;
        StationArchiver archiver(SdsArchive(expected.filePath("archive")), expected.filePath("checkpoint"), kCodes);
        QVERIFY(archiver.restore());
        for (uint32_t n = 0; n <= before; ++n)
            QVERIFY(archiver.archiveBlock(n, oldBlocks[n]));
        QVERIFY(archiver.renumber(resumed > 0 ? std::optional<uint32_t>(resumed - 1) : std::nullopt));
        const auto newBlocks = recorder.blocks(after + 1);
        for (uint32_t n = resumed; n <= after; ++n)
            QVERIFY(archiver.archiveBlock(n, newBlocks[n]));
        archiver.close();
        QCOMPARE(filesUnder(dir.filePath("archive")), filesUnder(expected.filePath("archive")));
    }

    // A recorder that never answers is tried again and again; the other is archived meanwhile.
    void aSilentRecorderDoesNotHoldUpTheOthers() {
        SimulatedRecorder silent(1003);
        silent.server->faults().add(FaultPlan::Kind::Silent, FaultPlan::kAnyCommand);
        SimulatedRecorder answering(1004);
        QTemporaryDir dir;
        Relay relay(config(dir, {silent.address(), answering.address()}), fastTiming());
        relay.start();
        QVERIFY(archivedUpTo(*relay.followers()[1], answering.features.datastream->currentSqnum()));
        QVERIFY(!relay.followers()[0]->lastArchivedBlock());
        QVERIFY(!relay.followers()[0]->following());
        relay.stop();
        QVERIFY(!QFile::exists(dir.filePath("state/000003EB.checkpoint")));
    }

    // The real program killed at random moments (after some blocks, so that a checkpoint and some
    // unsaved blocks exist) and started again: every sample lands once.
    void killedTenTimesTheProgramStillArchivesEverySampleOnce() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        SimulatedRecorder recorder(1005);
        QTemporaryDir dir;
        const QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"),
                                    "--network", "XX", "--from", "0", recorder.address()};
        auto* random = QRandomGenerator::global();
        int64_t reached = -1;
        for (int kill = 0; kill <= 10; ++kill) {
            QProcess relay;
            relay.setWorkingDirectory(dir.path());
            relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            relay.start(relayProgram(), arguments);
            QVERIFY(relay.waitForStarted(5000));
            // Wait until the checkpoint moves past where it was, then a random while longer.
            QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), 1005) > reached, 60000);
            reached = checkpointBlock(dir.filePath("state"), 1005);
            if (kill < 10) {
                QTest::qWait(int(random->bounded(50, 1500)));
                ::kill(pid_t(relay.processId()), SIGKILL);
                QVERIFY(relay.waitForFinished(5000));
                continue;
            }
            const int64_t target = recorder.features.datastream->currentSqnum();
            QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), 1005) >= target, 60000);
            relay.terminate();
            QVERIFY(relay.waitForFinished(10000));
            QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
            QCOMPARE(relay.exitCode(), 0);
        }
        const uint32_t last = uint32_t(checkpointBlock(dir.filePath("state"), 1005));
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
    }

    // A full disk (the file size limit of the running program) stops the archive without leaving
    // anything partial; once there is room again, it goes on from its place without a loss.
    void aFullDiskIsRecoveredWithoutLossOnceThereIsRoom() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed");
        SimulatedRecorder recorder(1006);
        QTemporaryDir dir;
        QProcess relay;
        relay.setWorkingDirectory(dir.path());
        QByteArray output;
        connect(&relay, &QProcess::readyReadStandardError, [&] { output += relay.readAllStandardError(); });
        // Room for a few dozen records per file (the log file included: the log goes to standard error).
        relay.start(prlimit, {"--fsize=32768:unlimited", relayProgram(), "--archive", dir.filePath("archive"), "--state",
                              dir.filePath("state"), "--network", "XX", "--from", "0", "--archive-retry", "1",
                              recorder.address()});
        QVERIFY(relay.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(output.contains("archiving stopped"), 60000);
        QVERIFY2(output.contains("File too large"), output.constData());
        // Archiving is tried again every second, quietly: one record per failure, not per attempt.
        QTest::qWait(2500);
        QCOMPARE(output.count("archiving stopped"), 1);
        // Nothing partial while it waits.
        for (const auto& [name, bytes] : filesUnder(dir.filePath("archive")))
            QCOMPARE(bytes.size() % 512, 0);
        QProcess::execute(prlimit, {"--pid", QString::number(relay.processId()), "--fsize=unlimited"});
        const int64_t target = recorder.features.datastream->currentSqnum();
        QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), 1006) >= target, 60000);
        relay.terminate();
        QVERIFY(relay.waitForFinished(10000));
        QCOMPARE(relay.exitCode(), 0);
        const uint32_t last = uint32_t(checkpointBlock(dir.filePath("state"), 1006));
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
    }

    // An independent reader, mseed2sac, converts every day file; its sample counts are the archive's.
    void anIndependentConverterReadsEverySample() {
        const QString mseed2sac = QStandardPaths::findExecutable("mseed2sac");
        if (mseed2sac.isEmpty())
            QSKIP("mseed2sac is not installed");
        SimulatedRecorder recorder(1007);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        QVERIFY(archivedUpTo(*relay.followers()[0], recorder.features.datastream->currentSqnum()));
        relay.stop();

        QDirIterator days(dir.filePath("archive"), QDir::Files, QDirIterator::Subdirectories);
        int converted = 0;
        while (days.hasNext()) {
            const QString path = days.next();
            int64_t samples = 0;
            for (const auto& record : libmseedpeer::readRecords(path.toStdString()))
                samples += int64_t(record.samples.size());
            QTemporaryDir out;
            QProcess convert;
            convert.setWorkingDirectory(out.path());
            convert.start(mseed2sac, {path});
            QVERIFY(convert.waitForFinished(30000));
            QCOMPARE(convert.exitCode(), 0);
            int64_t sacSamples = 0;
            for (const QFileInfo& sac : QDir(out.path()).entryInfoList({"*.SAC"}, QDir::Files)) {
                QFile file(sac.filePath());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray header = file.read(632);
                int32_t npts = 0;
                std::memcpy(&npts, header.constData() + 79 * 4, 4); // NPTS, little-endian on this machine
                sacSamples += npts;
            }
            QCOMPARE(sacSamples, samples);
            ++converted;
        }
        QVERIFY(converted >= 3);
    }
};

QTEST_GUILESS_MAIN(RelayTest)
#include "tst_relay.moc"
