// The relay against simulated recorders over loopback TCP: in this process for the stream, the
// line's breaks and a recorder that never answers; as the real morvel-relay program for kills and
// a full disk; and the archive read back by an independent converter.
#include "relay/relay.h"

#include "relay/morvel18filearchiver.h"
#include "archivefiles.h"
#include "relaysimulatedrecorder.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"
#include "simstatusservice.h"
#include "io/mmxp/mmxpprotocol.h"

#include <QElapsedTimer>
#include <cstring>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {


constexpr int kMorvel18Rate = 1000;

// A simulated Morvel-18 on a loopback port of its own, recording at 1000 Hz on the real clock into
// a new file every 20 seconds, its card holding only that recording, the first minute of which is
// there already.
struct SimulatedMorvel18 {
    // `statusTellsGps`: it answers the extended status too, which tells the GPS state.
    explicit SimulatedMorvel18(uint32_t serial, bool statusTellsGps = false) {
        RecorderIdentity identity;
        identity.typeCode = 18;
        identity.serialNumber = serial;
        identity.features = RecorderIdentity::kTypicalMorvel8Features;
        recording.station = "SIM18";
        recording.rate = kMorvel18Rate;
        recording.fileSeconds = 20;
        model = std::make_shared<RecorderModel>(identity);
        features = SimRecorderFeatures::install(*model, [] { return std::chrono::system_clock::now(); }, 1, recording);
        features.storage->erase();
        if (statusTellsGps) {
            features.status = std::make_shared<SimStatusService>(features.state, true);
            model->setHandler(mmxp::command::kState, [status = features.status](const MmxpPacket& r) { return status->handle(r); });
        }
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
    }
    ~SimulatedMorvel18() { server->stop(); }
    // Started again, at the same address, with its clock `behind` the true time: a new recording
    // on the card beside the old one. The old one goes on while the line is down, until it holds
    // a block that nobody fetched; how many samples it holds in the end.
    uint64_t restartWithClockBehind(std::chrono::seconds behind) {
        const uint16_t port = server->port();
        server->stop();
        const uint64_t sent = live().samplesWritten();
        if (!QTest::qWaitFor([&] { return written() > sent; }, 5000))
            return 0;
        const uint64_t old = written();
        features.restartRecording(*model, [behind] { return std::chrono::system_clock::now() - behind; }, recording);
        server = std::make_unique<SimServer>(model, "127.0.0.1", port);
        server->start();
        return old;
    }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server->port()); }
    SimLiveRecording& live() const { return *features.liveRecording; }
    int64_t startUnix() const { return live().startGpsSeconds() + MiniseedCoder::kGpsEpochOffset; }
    // The place the relay names when every sample before `end` is archived.
    RecordingPosition placeAfter(uint64_t end) const {
        return {QString::fromStdString(live().fileOf(end - 1)), Morvel18FileArchiver::offsetOfSample(end - live().fileStartOf(end - 1))};
    }
    // Samples the card holds now.
    uint64_t written() const {
        live().catchUp();
        return live().samplesWritten();
    }

    SimRecordingConfig recording;
    RecorderModel::Ptr model;
    SimRecorderFeatures features;
    std::unique_ptr<SimServer> server;
};

RecorderFollower::Timing fastTiming() {
    RecorderFollower::Timing timing;
    timing.archiveRetry = 200ms;
    timing.answerTimeout = 5s;
    timing.reconnect = ReconnectTiming{50ms, 500ms, 60s};
    timing.recordings.poll = 200ms;
    timing.recordings.hold = 1s;
    timing.recordings.stallScan = 1s;
    return timing;
}

// The samples of a Morvel-18's archive, from the first of its recording on.
SampleRun morvel18Samples(const QString& archive, const SimulatedMorvel18& recorder) {
    return continuousSamples(archive, "XX.SIM18..HHZ.D.*", recorder.startUnix(), kMorvel18Rate);
}

// The place of a checkpoint file, or none.
std::optional<RecordingPosition> checkpointPlace(const QString& stateDir, uint32_t serial) {
    return ArchiveCheckpoint::load(stateDir + '/' + RecorderFollower::checkpointName(18, serial)).recording;
}

const StationArchiver::Codes kCodes{"XX", std::nullopt, std::nullopt};

QString relayProgram() { return QString::fromLocal8Bit(qgetenv("MORVEL_BINARY_DIR")) + "/relay/morvel-relay"; }

// The last block of a checkpoint file, or -1.
int64_t checkpointBlock(const QString& stateDir, uint32_t serial) {
    const auto checkpoint =
        ArchiveCheckpoint::load(stateDir + '/' + RecorderFollower::checkpointName(202, serial));
    return checkpoint.lastBlock ? int64_t(*checkpoint.lastBlock) : -1;
}

// A loopback TCP port held by this test while it lives (another program on the SeedLink port).
struct HeldPort {
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            port = 0;
        else
            port = ntohs(address.sin_port);
    }
    ~HeldPort() { release(); }
    void release() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
    uint16_t port = 0;
};

// The first line a SeedLink server answers to HELLO on the loopback `port`; empty when none does.
// The first line a loopback server answers to a request.
QByteArray answerTo(uint16_t port, const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::write(fd, request.constData(), size_t(request.size())) == request.size()) {
        char bytes[256];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0)
            answer = QByteArray(bytes, int(n)).split('\r').first();
    }
    ::close(fd);
    return answer;
}

QByteArray helloAnswer(uint16_t port) { return answerTo(port, "HELLO\r\n"); }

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

    // Waits until the follower's archive holds every sample before `place`.
    static bool archivedUpTo(const RecorderFollower& follower, const RecordingPosition& place, int timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            const auto last = follower.lastArchivedRecording();
            if (last && !(*last < place))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // mseed2sac converts every day file under `archive`; its sample counts are the archive's.
    static void expectTheIndependentConverterAgrees(const QString& archive, int atLeastFiles) {
        const QString mseed2sac = QStandardPaths::findExecutable("mseed2sac");
        if (mseed2sac.isEmpty())
            QSKIP("mseed2sac is not installed");
        QDirIterator days(archive, QDir::Files, QDirIterator::Subdirectories);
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
        QVERIFY(converted >= atLeastFiles);
    }

    // The records of a Morvel-18's day files, in order, are numbered 1, 2, 3 ...: how many there
    // are, and where a number is out of turn.
    struct Numbering {
        int records = 0;
        QString problem;
    };
    static Numbering sequenceNumbersRunOn(const QString& archive) {
        QStringList dayFiles;
        QDirIterator days(archive, {"XX.SIM18..HHZ.D.*"}, QDir::Files, QDirIterator::Subdirectories);
        while (days.hasNext())
            dayFiles << days.next();
        dayFiles.sort();
        Numbering numbering;
        for (const QString& path : dayFiles) {
            QFile day(path);
            if (!day.open(QIODevice::ReadOnly))
                return {numbering.records, path + ": cannot be read"};
            const QByteArray bytes = day.readAll();
            for (qsizetype at = 0; at < bytes.size(); at += 512) {
                const QByteArray due = QByteArray::number(++numbering.records).rightJustified(6, '0');
                if (bytes.mid(at, 6) != due) {
                    numbering.problem = QStringLiteral("%1, byte %2: record %3 where %4 was due")
                                            .arg(path)
                                            .arg(at)
                                            .arg(QString::fromLatin1(bytes.mid(at, 6)), QString::fromLatin1(due));
                    return numbering;
                }
            }
        }
        return numbering;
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
            // Blocks the recorder did not hold yet when its line broke: they come over a new line,
            // not out of what the broken one still had on its way.
            target = recorder.features.datastream->currentSqnum() + 2;
        }
        QVERIFY2(archivedUpTo(follower, target), qPrintable(follower.statusLine()));
        relay.stop();
        const uint32_t last = *follower.lastArchivedBlock();
        QVERIFY(recorder.server->acceptedCount() >= 11);
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
    }

    // A Morvel-18's files tell nothing of its clock: the records cut from them carry what its
    // status answers tell, here a clock that locks to GPS once the receiver sees enough satellites.
    void aMorvel18sRecordsCarryTheTimingQualityOfItsStatus() {
        SimulatedMorvel18 recorder(1804, true);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const auto locked = [&] {
            QDirIterator it(dir.filePath("archive"), {"XX.SIM18..HHZ.D.*"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                for (const auto& record : libmseedpeer::readRecords(it.next().toStdString()))
                    if (record.timingQuality == 100 && (record.ioClockFlags & 0x20))
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(locked(), 60000);
        relay.stop();
    }

    // Ten breaks of the line while a Morvel-18's files are listed and fetched: every sample once.
    void tenDroppedLinesUnderAMorvel18LeaveNoGapAndNoDuplicate() {
        SimulatedMorvel18 recorder(1803);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        for (int drop = 0; drop < 10; ++drop) {
            // A block more than the recorder had written at the last break: fetched on a new line.
            QVERIFY2(archivedUpTo(follower, recorder.placeAfter(recorder.written() + 170)), qPrintable(follower.statusLine()));
            recorder.server->dropConnections();
        }
        QVERIFY2(archivedUpTo(follower, recorder.placeAfter(recorder.written() + 170)), qPrintable(follower.statusLine()));
        relay.stop();
        QVERIFY(recorder.server->acceptedCount() >= 11);
        const SampleRun run = morvel18Samples(dir.filePath("archive"), recorder);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.first, int64_t(0));
        QCOMPARE(recorder.placeAfter(run.samples.size()), *follower.lastArchivedRecording());
        for (size_t i = 0; i < run.samples.size(); ++i)
            QCOMPARE(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
        const Numbering numbering = sequenceNumbersRunOn(dir.filePath("archive"));
        QVERIFY2(numbering.problem.isEmpty(), qPrintable(numbering.problem));
    }

    // A recorder that comes back from a restart with lower block numbers is archived from its
    // current block on: what was archived stays, the new blocks follow, the gap is logged.
    void aRecorderThatNumbersAnewIsFollowedFromItsCurrentBlock() {
        SimulatedRecorder recorder(1008);
        QTemporaryDir dir;
        LogCapture log;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        QVERIFY(archivedUpTo(follower, recorder.features.datastream->currentSqnum()));
        const uint32_t archived = *follower.lastArchivedBlock();
        // Every block the relay may still get of the old numbering: those on their way go in too.
        const auto oldBlocks = recorder.blocks(recorder.features.datastream->currentSqnum());
        recorder.features.datastream->resetStorage();
        recorder.server->dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(follower.lastArchivedBlock() && *follower.lastArchivedBlock() < archived &&
                                     *follower.lastArchivedBlock() >= recorder.features.datastream->requestedSqnums().back() + 3,
                                 30000);
        relay.stop();
        const uint32_t after = *follower.lastArchivedBlock();
        QVERIFY(log.contains(el::Level::Warning, "The recorder numbers its blocks anew"));
        // The stream went on from the recorder's current block at the reconnection.
        const uint32_t resumed = recorder.features.datastream->requestedSqnums().back();
        QVERIFY(resumed <= after);
        // Both runs of blocks, each once: the archive is what the old blocks, up to the last one the
        // relay took (those on their way when the line broke included), and then the new ones make.
        const auto newBlocks = recorder.blocks(after + 1);
        const auto archiveOfBoth = [&](uint32_t oldLast) {
            QTemporaryDir expected;
            StationArchiver archiver(SdsArchive(expected.filePath("archive")), expected.filePath("checkpoint"), kCodes);
            bool taken = archiver.restore();
            for (uint32_t n = 0; n <= oldLast; ++n)
                taken = archiver.archiveBlock(n, oldBlocks[n]) && taken;
            taken = archiver.renumber(resumed > 0 ? std::optional<uint32_t>(resumed - 1) : std::nullopt) && taken;
            for (uint32_t n = resumed; n <= after; ++n)
                taken = archiver.archiveBlock(n, newBlocks[n]) && taken;
            archiver.close();
            return taken ? filesUnder(expected.filePath("archive")) : std::map<QString, QByteArray>{};
        };
        const auto archive = filesUnder(dir.filePath("archive"));
        bool matches = false;
        for (uint32_t oldLast = archived; oldLast < oldBlocks.size() && !matches; ++oldLast)
            matches = archive == archiveOfBoth(oldLast);
        QVERIFY2(matches, "the archive is not the old blocks up to any one of them and then the new blocks");
    }

    // A storage reset while the relay was stopped, the recorder past the archive's block number
    // again by the time it is back: the block of that number holds other data, so the new
    // numbering is archived from its first block; nothing of it is skipped.
    void aResetMissedWhileTheRelayWasAwayIsArchivedFromTheNewFirstBlock() {
        SimulatedRecorder recorder(1014, 0);
        QTemporaryDir dir;
        uint32_t before = 0;
        {
            Relay relay(config(dir, {recorder.address()}), fastTiming());
            relay.start();
            QVERIFY(archivedUpTo(*relay.followers()[0], recorder.features.datastream->currentSqnum() + 3));
            relay.stop();
            before = *relay.followers()[0]->lastArchivedBlock();
        }
        const auto oldBlocks = recorder.blocks(before + 1);
        recorder.features.datastream->resetStorage();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.features.datastream->currentSqnum() > before + 3, 30000);
        LogCapture log;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        QVERIFY(archivedUpTo(*relay.followers()[0], recorder.features.datastream->currentSqnum() + 3));
        relay.stop();
        const uint32_t after = *relay.followers()[0]->lastArchivedBlock();
        QCOMPARE(recorder.features.datastream->requestedSqnums().back(), 0u);
        QTemporaryDir expected;
        StationArchiver archiver(SdsArchive(expected.filePath("archive")), expected.filePath("checkpoint"), kCodes);
        QVERIFY(archiver.restore());
        for (uint32_t n = 0; n <= before; ++n)
            QVERIFY(archiver.archiveBlock(n, oldBlocks[n]));
        QVERIFY(archiver.renumber(std::nullopt));
        const auto newBlocks = recorder.blocks(after + 1);
        for (uint32_t n = 0; n <= after; ++n)
            QVERIFY(archiver.archiveBlock(n, newBlocks[n]));
        archiver.close();
        QCOMPARE(filesUnder(dir.filePath("archive")), filesUnder(expected.filePath("archive")));
        QVERIFY(log.contains(el::Level::Warning, relay.followers()[0]->recorder().name.toStdString() + ": block "));
    }

    // A recorder back on its line with a stale block count (below the checkpoint, its data's times
    // where they were) is not archived twice: the records it sends again are left out, logged, and
    // the archive is the one an unbroken stream makes.
    void aStaleBlockCountDoesNotArchiveAWindowTwice() {
        SimulatedRecorder recorder(1009);
        QTemporaryDir dir;
        LogCapture log;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        SimDatastreamService& stream = *recorder.features.datastream;
        QVERIFY(archivedUpTo(follower, stream.currentSqnum()));
        // Back on its line, the recorder says it is about half way to the archive's last block.
        const uint32_t before = *follower.lastArchivedBlock();
        stream.reportStaleSqnum(stream.currentSqnum() - before / 2);
        recorder.server->dropConnections();
        // Past every block the recorder held when the line broke: the window sent again is behind.
        QVERIFY2(archivedUpTo(follower, stream.currentSqnum() + 3), qPrintable(follower.statusLine()));
        relay.stop();
        const uint32_t last = *follower.lastArchivedBlock();
        QVERIFY(stream.requestedSqnums().back() < before);
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
        const auto warnings = log.messages(el::Level::Warning);
        QVERIFY(std::any_of(warnings.begin(), warnings.end(), [](const std::string& m) { return m.find("left out") != std::string::npos; }));
    }

    // Two recorders that carry one station's codes: the first to archive keeps the station, the
    // other is refused with an error record naming both. Across a restart nothing is cut and every
    // window of the station is in its day files once.
    void twoRecordersOfOneStationAreNotArchivedIntoOneAnother() {
        SimulatedRecorder first(1111, 1, "DUP01");
        SimulatedRecorder second(2222, 1, "DUP01");
        QTemporaryDir dir;
        std::map<QString, QByteArray> before;
        std::optional<int> firstWinner;
        for (int run = 0; run < 2; ++run) {
            LogCapture log;
            Relay relay(config(dir, {first.address(), second.address()}), fastTiming());
            relay.start();
            // Past the first block, which holds no data: the refused recorder never gets there.
            const auto archived = [&](const RecorderFollower& f) { return f.lastArchivedBlock().value_or(0) > 1; };
            QTRY_VERIFY_WITH_TIMEOUT(archived(*relay.followers()[0]) || archived(*relay.followers()[1]), 30000);
            const int winner = archived(*relay.followers()[0]) ? 0 : 1;
            // After a restart the station stays with the recorder that has it in its checkpoint.
            QCOMPARE(winner, firstWinner.value_or(winner));
            firstWinner = winner;
            const RecorderFollower& follower = *relay.followers()[size_t(winner)];
            const SimulatedRecorder& recorder = winner == 0 ? first : second;
            QVERIFY(archivedUpTo(follower, recorder.features.datastream->currentSqnum() + 3));
            QTRY_VERIFY_WITH_TIMEOUT(log.contains(el::Level::Error, relay.followers()[size_t(1 - winner)]->recorder().name.toStdString()), 30000);
            relay.stop();
            QVERIFY(!relay.followers()[size_t(1 - winner)]->lastArchivedBlock());
            const auto errors = log.messages(el::Level::Error);
            QVERIFY(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
                return m.find("is archived already by") != std::string::npos && m.find("serial 1111") != std::string::npos &&
                       m.find("serial 2222") != std::string::npos;
            }));
            const auto now = filesUnder(dir.filePath("archive"));
            for (const auto& [name, bytes] : before)
                QVERIFY2(now.count(name) && now.at(name).startsWith(bytes), qPrintable(name + " was cut"));
            before = now;
            const SampleRun samples = continuousSamples(dir.filePath("archive"), "XX.DUP01..HHZ.D.*", 0, 1000);
            QVERIFY2(samples.problem.isEmpty(), qPrintable(samples.problem));
        }
    }

    // One recorder reached at two addresses is archived through one of them, once.
    void oneRecorderAtTwoAddressesIsArchivedOnce() {
        SimulatedRecorder recorder(1012);
        SimServer secondAddress(recorder.model, "127.0.0.1", 0);
        secondAddress.start();
        QTemporaryDir dir;
        LogCapture log;
        Relay relay(config(dir, {recorder.address(), QStringLiteral("tcp://127.0.0.1:%1").arg(secondAddress.port())}),
                    fastTiming());
        relay.start();
        const auto following = [&] { return relay.followers()[0]->following() || relay.followers()[1]->following(); };
        QTRY_VERIFY_WITH_TIMEOUT(following(), 30000);
        const int winner = relay.followers()[0]->following() ? 0 : 1;
        QVERIFY(archivedUpTo(*relay.followers()[size_t(winner)], recorder.features.datastream->currentSqnum() + 3));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(el::Level::Error, relay.followers()[size_t(1 - winner)]->recorder().name.toStdString()), 30000);
        relay.stop();
        secondAddress.stop();
        QVERIFY(!relay.followers()[size_t(1 - winner)]->lastArchivedBlock());
        const uint32_t last = *relay.followers()[size_t(winner)]->lastArchivedBlock();
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder.blocks(last + 1), 0, last, kCodes));
    }

    // A Morvel-8 and a Morvel-18 with one serial number keep a checkpoint each: after a restart
    // neither is archived again from its beginning.
    void recordersOfTwoTypesWithOneSerialKeepTheirOwnCheckpoints() {
        SimulatedRecorder morvel8(1001);
        SimulatedMorvel18 morvel18(1001);
        QTemporaryDir dir;
        for (int run = 0; run < 2; ++run) {
            Relay relay(config(dir, {morvel8.address(), morvel18.address()}), fastTiming());
            relay.start();
            QVERIFY(archivedUpTo(*relay.followers()[0], morvel8.features.datastream->currentSqnum() + 2));
            QVERIFY2(archivedUpTo(*relay.followers()[1], morvel18.placeAfter(morvel18.written() + 170)),
                     qPrintable(relay.followers()[1]->statusLine()));
            relay.stop();
        }
        const uint32_t last = uint32_t(checkpointBlock(dir.filePath("state"), 1001));
        auto archive = filesUnder(dir.filePath("archive"));
        std::erase_if(archive, [](const auto& file) { return !file.first.contains("SIM01"); });
        QCOMPARE(archive, archiveOf(morvel8.blocks(last + 1), 0, last, kCodes));
        const SampleRun run = morvel18Samples(dir.filePath("archive"), morvel18);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.first, int64_t(0));
        QCOMPARE(morvel18.placeAfter(run.samples.size()), *checkpointPlace(dir.filePath("state"), 1001));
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
        QVERIFY(QDir(dir.filePath("state")).entryList({"*000003EB.checkpoint"}).isEmpty());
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
            // Wait until the checkpoint moves past where the killed run left it (a checkpoint saved
            // between the wait and the kill must not count for the next run, which may not even be
            // up when it is seen), then a random while longer.
            QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), 1005) > reached, 60000);
            if (kill < 10) {
                QTest::qWait(int(random->bounded(50, 1500)));
                ::kill(pid_t(relay.processId()), SIGKILL);
                QVERIFY(relay.waitForFinished(5000));
                reached = checkpointBlock(dir.filePath("state"), 1005);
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
    void aFullDiskIsRecoveredWithoutLossOnceThereIsRoom_data() {
        QTest::addColumn<bool>("morvel18");
        QTest::newRow("Morvel-8 stream") << false;
        QTest::newRow("Morvel-18 recording files") << true;
    }
    void aFullDiskIsRecoveredWithoutLossOnceThereIsRoom() {
        QFETCH(bool, morvel18);
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit is not installed");
        std::optional<SimulatedRecorder> recorder;
        std::optional<SimulatedMorvel18> recorder18;
        if (morvel18)
            recorder18.emplace(1806);
        else
            recorder.emplace(1006);
        const uint32_t serial = morvel18 ? 1806 : 1006;
        QTemporaryDir dir;
        QProcess relay;
        relay.setWorkingDirectory(dir.path());
        QByteArray output;
        connect(&relay, &QProcess::readyReadStandardError, [&] { output += relay.readAllStandardError(); });
        // Room for a few dozen records per file (the log file included: the log goes to standard error).
        relay.start(prlimit, {"--fsize=32768:unlimited", relayProgram(), "--archive", dir.filePath("archive"), "--state",
                              dir.filePath("state"), "--network", "XX", "--from", "0", "--archive-retry", "1",
                              morvel18 ? recorder18->address() : recorder->address()});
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
        if (morvel18) {
            const RecordingPosition target = recorder18->placeAfter(recorder18->written());
            const auto reached = [&] {
                const auto place = checkpointPlace(dir.filePath("state"), serial);
                return place && !(*place < target);
            };
            QTRY_VERIFY_WITH_TIMEOUT(reached(), 60000);
        } else {
            const int64_t target = recorder->features.datastream->currentSqnum();
            QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), serial) >= target, 60000);
        }
        relay.terminate();
        QVERIFY(relay.waitForFinished(10000));
        QCOMPARE(relay.exitCode(), 0);
        if (morvel18) {
            const SampleRun run = morvel18Samples(dir.filePath("archive"), *recorder18);
            QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
            QCOMPARE(run.first, int64_t(0));
            QCOMPARE(recorder18->placeAfter(run.samples.size()), *checkpointPlace(dir.filePath("state"), serial));
            for (size_t i = 0; i < run.samples.size(); ++i)
                QCOMPARE(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
            return;
        }
        const uint32_t last = uint32_t(checkpointBlock(dir.filePath("state"), serial));
        QCOMPARE(filesUnder(dir.filePath("archive")), archiveOf(recorder->blocks(last + 1), 0, last, kCodes));
    }

    // The real program whose SeedLink server, HTTP port or DataLink uplink cannot start (a port
    // held by another program, its ring a folder, a checkpoint it cannot read) archives all the
    // same, tries again, and serves once it can.
    void aSeedLinkServerThatCannotStartDoesNotStopArchiving_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("started");
        QTest::newRow("port taken") << "port" << "SeedLink cannot serve on 127.0.0.1:%1" << "SeedLink serves on 127.0.0.1:%1";
        QTest::newRow("ring a folder") << "ring" << "SeedLink cannot serve on 127.0.0.1:%1" << "SeedLink serves on 127.0.0.1:%1";
        QTest::newRow("HTTP port taken") << "http" << "HTTP on 127.0.0.1:%1 cannot start"
                                         << "HTTP: serving the health figures on 127.0.0.1:%1";
        QTest::newRow("DataLink checkpoint unreadable") << "datalink" << "DataLink 127.0.0.1:%1 cannot start"
                                                        << "DataLink 127.0.0.1:%1: to";
    }
    void aSeedLinkServerThatCannotStartDoesNotStopArchiving() {
        QFETCH(QString, problem);
        QFETCH(QString, failed);
        QFETCH(QString, started);
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        SimulatedRecorder recorder(1013);
        QTemporaryDir dir;
        HeldPort held;
        QVERIFY(held.port != 0);
        const QString ring = dir.filePath("state/seedlink.ring");
        if (problem == "ring")
            QVERIFY(QDir().mkpath(ring + "/inside"));
        HeldPort freePort; // for SeedLink while another's port is held
        freePort.release();
        const QString checkpoint = dir.filePath(QStringLiteral("state/datalink-127.0.0.1:%1.checkpoint").arg(held.port));
        if (problem == "ring" || problem == "datalink")
            held.release();
        if (problem == "datalink") {
            QVERIFY(QDir().mkpath(dir.filePath("state")));
            QFile file(checkpoint);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("half a line");
        }
        QProcess relay;
        relay.setWorkingDirectory(dir.path());
        QByteArray output;
        connect(&relay, &QProcess::readyReadStandardError, [&] { output += relay.readAllStandardError(); });
        const bool seedlink = problem == "port" || problem == "ring";
        QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"), "--network", "XX",
                              "--from", "0", "--seedlink-retry", "0.2", "--datalink-retry", "0.2", "--seedlink",
                              QStringLiteral("127.0.0.1:%1").arg(seedlink ? held.port : freePort.port)};
        if (problem == "http")
            arguments << "--http" << QString::number(held.port);
        if (problem == "datalink")
            arguments << "--datalink" << QStringLiteral("127.0.0.1:%1").arg(held.port);
        relay.start(relayProgram(), arguments << recorder.address());
        QVERIFY(relay.waitForStarted(5000));
        const int64_t target = recorder.features.datastream->currentSqnum();
        QTRY_VERIFY_WITH_TIMEOUT(checkpointBlock(dir.filePath("state"), 1013) >= target, 60000);
        QCOMPARE(relay.state(), QProcess::Running);
        const QByteArray cannot = failed.arg(held.port).toUtf8();
        QVERIFY2(output.contains(cannot), output.constData());
        // Tried again quietly: one record per reason.
        QTest::qWait(1000);
        QCOMPARE(output.count(cannot), 1);
        if (problem == "ring")
            QVERIFY(QDir(ring).removeRecursively());
        else if (problem == "datalink")
            QVERIFY(QFile::remove(checkpoint));
        else
            held.release();
        QTRY_VERIFY_WITH_TIMEOUT(output.contains(started.arg(held.port).toUtf8()), 30000);
        if (seedlink)
            QVERIFY(helloAnswer(held.port).contains("(morvel-relay/"));
        if (problem == "http")
            QVERIFY(answerTo(held.port, "GET / HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200"));
        relay.terminate();
        QVERIFY(relay.waitForFinished(10000));
        QCOMPARE(relay.exitCode(), 0);
    }

    // --check tries what the relay needs: it refuses with 2 what the relay cannot run with, and
    // passes with a note what it rides out by itself.
    void checkTriesTheFoldersAndTheSeedLinkPort_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("good") << "" << 0 << "good";
        QTest::newRow("port taken") << "port" << 0 << "is in use now";
        QTest::newRow("ring a folder") << "ring" << 0 << "is no file";
        QTest::newRow("archive a file") << "archive" << 2 << "is no folder";
        QTest::newRow("state not writable") << "state" << 2 << "cannot be made";
        QTest::newRow("clear-text password") << "users" << 2 << "users:1: the password of alice is not a hash";
        QTest::newRow("key others may read") << "key" << 2 << "others may read or change it (mode 0644)";
    }
    void checkTriesTheFoldersAndTheSeedLinkPort() {
        QFETCH(QString, problem);
        QFETCH(int, status);
        QFETCH(QString, said);
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        QTemporaryDir dir;
        HeldPort held;
        if (problem != "port")
            held.release();
        QString state = dir.filePath("state");
        if (problem == "ring")
            QVERIFY(QDir().mkpath(state + "/seedlink.ring"));
        if (problem == "archive") {
            QFile file(dir.filePath("archive"));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (problem == "state") {
            QVERIFY(QDir().mkpath(dir.filePath("locked")));
            QVERIFY(QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            state = dir.filePath("locked/state");
            if (QFileInfo(dir.filePath("locked")).isWritable())
                QSKIP("running as a user who writes anywhere");
        }
        QString secure;
        if (problem == "users") {
            QFile users(dir.filePath("users"));
            QVERIFY(users.open(QIODevice::WriteOnly));
            users.write("alice secret XX_*\n");
            users.close();
            QVERIFY(users.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            secure = "seedlink-users=" + users.fileName() + "\n";
        }
        if (problem == "key") {
            for (const char* name : {"cert.pem", "key.pem"}) {
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.close();
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
            }
            secure = QStringLiteral("seedlink-tls=127.0.0.1:0\ntls-certificate=%1\ntls-key=%2\n")
                         .arg(dir.filePath("cert.pem"), dir.filePath("key.pem"));
        }
        QFile config(dir.filePath("relay.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[relay]\narchive=%1\nstate=%2\nnetwork=XX\nseedlink=127.0.0.1:%3\n%4"
                                    "[recorder A]\naddress=tcp://127.0.0.1:5513\n")
                         .arg(dir.filePath("archive"), state)
                         .arg(held.port)
                         .arg(secure)
                         .toUtf8());
        config.close();
        QProcess check;
        check.start(relayProgram(), {"--check", config.fileName()});
        QVERIFY(check.waitForFinished(10000));
        const QByteArray output = check.readAllStandardOutput() + check.readAllStandardError();
        QCOMPARE(check.exitCode(), status);
        QVERIFY2(output.contains(said.toUtf8()), output.constData());
        QVERIFY(!QFileInfo::exists(dir.filePath("archive")) || problem == "archive");
        QFile::setPermissions(dir.filePath("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // An independent reader, mseed2sac, converts every day file; its sample counts are the archive's.
    void anIndependentConverterReadsEverySample() {
        SimulatedRecorder recorder(1007);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        QVERIFY(archivedUpTo(*relay.followers()[0], recorder.features.datastream->currentSqnum()));
        relay.stop();
        expectTheIndependentConverterAgrees(dir.filePath("archive"), 3);
    }

    // A Morvel-18 has no live stream: its recording files are followed as they grow, file after
    // file. Read back, the archive holds its recording from the first sample on, each sample once,
    // in Steim-2 records named by its settings; mseed2sac counts the same samples.
    void aMorvel18IsArchivedFromItsRecordingFilesSampleForSample() {
        SimulatedMorvel18 recorder(1801);
        QTemporaryDir dir;
        Relay relay(config(dir, {recorder.address()}), fastTiming());
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        // The minute on the card (three files), then what the recorder writes meanwhile.
        const uint64_t target = recorder.written() + 2 * 170;
        QVERIFY2(archivedUpTo(follower, recorder.placeAfter(target)), qPrintable(follower.statusLine()));
        relay.stop();
        const auto place = follower.lastArchivedRecording();
        QVERIFY(place);
        QCOMPARE(*checkpointPlace(dir.filePath("state"), 1801), *place);

        const SampleRun run = morvel18Samples(dir.filePath("archive"), recorder);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.first, int64_t(0));
        QVERIFY(run.samples.size() >= target);
        QCOMPARE(recorder.placeAfter(run.samples.size()), *place);
        for (size_t i = 0; i < run.samples.size(); ++i)
            QCOMPARE(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
        // The records are numbered on from one recording file into the next.
        const Numbering numbering = sequenceNumbersRunOn(dir.filePath("archive"));
        QVERIFY2(numbering.problem.isEmpty(), qPrintable(numbering.problem));
        QVERIFY(numbering.records > 4);
        expectTheIndependentConverterAgrees(dir.filePath("archive"), 1);
    }

    // A Morvel-18 started again with its clock a day behind writes its new files before the
    // archived place: that is said as an error naming them, and the new recording is archived
    // from its first sample while what was archived stays as it was and the old recording is
    // archived to its last sample, written while the line was down.
    void aMorvel18WhoseClockWentBackIsArchivedFromItsNewRecording() {
        SimulatedMorvel18 recorder(1811);
        QTemporaryDir dir;
        LogCapture log;
        // The card is listed whole as soon as the followed file stands still: at the first look
        // after the recorder is back.
        RecorderFollower::Timing timing = fastTiming();
        timing.recordings.stallScan = 1ms;
        Relay relay(config(dir, {recorder.address()}), timing);
        relay.start();
        const RecorderFollower& follower = *relay.followers()[0];
        QVERIFY2(archivedUpTo(follower, recorder.placeAfter(recorder.written() + 170)), qPrintable(follower.statusLine()));
        const int64_t oldStart = recorder.startUnix();
        const uint64_t oldSamples = recorder.restartWithClockBehind(std::chrono::hours(24));
        QVERIFY(oldSamples > 0);
        QTRY_VERIFY2_WITH_TIMEOUT(follower.statusLine().contains("sort before the archived place"), qPrintable(follower.statusLine()),
                                  30000);
        QVERIFY(log.contains(el::Level::Error, follower.recorder().name.toStdString() + ": 1 new recording file(s) sort before"));
        QVERIFY2(archivedUpTo(follower, recorder.placeAfter(recorder.written() + 2 * 170)), qPrintable(follower.statusLine()));
        relay.stop();
        // The two recordings, told apart by their times: each from its first sample on, each sample once.
        const auto recording = [&](int64_t startUnix, bool old) {
            SampleRun run;
            std::vector<libmseedpeer::Record> records;
            QDirIterator it(dir.filePath("archive"), {"XX.SIM18..HHZ.D.*"}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                for (auto& record : libmseedpeer::readRecords(it.next().toStdString()))
                    if ((record.start >= oldStart * 1000000) == old)
                        records.push_back(std::move(record));
            std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
            for (const auto& record : records) {
                const int64_t index = ((record.start - startUnix * 1000000) * kMorvel18Rate + 500000) / 1000000;
                if (index != int64_t(run.samples.size()) && run.problem.isEmpty())
                    run.problem = QStringLiteral("a record starts at sample %1 where sample %2 was due").arg(index).arg(run.samples.size());
                run.samples.insert(run.samples.end(), record.samples.begin(), record.samples.end());
            }
            return run;
        };
        // The old recording whole, to its last sample, the new one as far as it was waited for.
        for (const auto& [run, least] : {std::pair(recording(oldStart, true), oldSamples),
                                         std::pair(recording(recorder.startUnix(), false), uint64_t(2 * 170))}) {
            QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
            QVERIFY2(run.samples.size() >= least,
                     qPrintable(QStringLiteral("%1 samples archived of %2").arg(run.samples.size()).arg(least)));
            for (size_t i = 0; i < run.samples.size(); ++i)
                QCOMPARE(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
        }
        QCOMPARE(recorder.placeAfter(recording(recorder.startUnix(), false).samples.size()), *follower.lastArchivedRecording());
    }

    // The real program killed at random moments while it follows a Morvel-18's files, and started
    // again: every sample lands once.
    void killedTenTimesTheProgramStillArchivesEveryMorvel18SampleOnce() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        SimulatedMorvel18 recorder(1802);
        QTemporaryDir dir;
        const QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"),
                                    "--network", "XX", "--from", "0", recorder.address()};
        auto* random = QRandomGenerator::global();
        std::optional<RecordingPosition> reached;
        for (int kill = 0; kill <= 10; ++kill) {
            QProcess relay;
            relay.setWorkingDirectory(dir.path());
            relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            relay.start(relayProgram(), arguments);
            QVERIFY(relay.waitForStarted(5000));
            // Wait until the checkpoint moves past where the killed run left it, then a random
            // while longer.
            const auto moved = [&] {
                const auto place = checkpointPlace(dir.filePath("state"), 1802);
                return place && (!reached || *reached < *place);
            };
            QTRY_VERIFY_WITH_TIMEOUT(moved(), 60000);
            if (kill < 10) {
                QTest::qWait(int(random->bounded(50, 3000)));
                ::kill(pid_t(relay.processId()), SIGKILL);
                QVERIFY(relay.waitForFinished(5000));
                reached = checkpointPlace(dir.filePath("state"), 1802);
                continue;
            }
            relay.terminate();
            QVERIFY(relay.waitForFinished(10000));
            QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
            QCOMPARE(relay.exitCode(), 0);
        }
        const auto place = checkpointPlace(dir.filePath("state"), 1802);
        QVERIFY(place);
        const SampleRun run = morvel18Samples(dir.filePath("archive"), recorder);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QCOMPARE(run.first, int64_t(0));
        QCOMPARE(recorder.placeAfter(run.samples.size()), *place);
        for (size_t i = 0; i < run.samples.size(); ++i)
            QCOMPARE(run.samples[i], SimRecordGenerator::sampleValue(0, int64_t(i)));
        // Each run numbers its records on from the last one the archive holds.
        const Numbering numbering = sequenceNumbersRunOn(dir.filePath("archive"));
        QVERIFY2(numbering.problem.isEmpty(), qPrintable(numbering.problem));
        QVERIFY(numbering.records > 0);
    }
};

QTEST_GUILESS_MAIN(RelayTest)
#include "tst_relay.moc"
