// The relay's DataLink uplink against a ring server nobody here wrote: the real morvel-relay follows
// a simulated recorder and writes what it archives to ringserver, and slinktool reads the ring
// back over SeedLink. Across a kill -9 of the relay and a restart of the ring server, the ring
// holds exactly the archive: every record, byte for byte, in order, none twice.
#include "relayprocess.h"
#include "relaysimulatedrecorder.h"
#include "support/logcapture.h"

#include "dataformats/miniseedrecordheader.h"
#include "relay/datalink/datalinkclient.h"

#include <QDirIterator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QHostAddress>
#include <QDateTime>
#include <QUrl>
#include <QTest>

#include <map>

namespace {

// RINGSERVER names the program (scripts/test.sh builds it from ../shared/tools/ringserver).
QString ringserverProgram() {
    const QString named = QString::fromLocal8Bit(qgetenv("RINGSERVER"));
    return !named.isEmpty() && QFileInfo(named).isExecutable() ? named : QString();
}

uint16_t freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// ringserver with its ring in `dir`, kept across restarts; SeedLink and DataLink on loopback ports.
class RingServer {
public:
    explicit RingServer(const QTemporaryDir& dir) : dir_(dir), seedlink_(freePort()), datalink_(freePort()) {
        QDir(dir_.path()).mkpath("ring");
        QFile conf(dir_.filePath("ring.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("RingDirectory %1\nRingSize 64M\nListenPort %2 SeedLink\nDataLinkPort %3\nAcceptIP 127.0.0.0/8\n")
                       .arg(dir_.filePath("ring"))
                       .arg(seedlink_)
                       .arg(datalink_)
                       .toUtf8());
    }
    ~RingServer() { stop(); }
    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start(ringserverProgram(), {dir_.filePath("ring.conf")});
        if (!process_->waitForStarted(5000))
            return false;
        // Up when its DataLink port takes a connection.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && process_->state() == QProcess::Running) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, datalink_);
            if (probe.waitForConnected(500))
                return true;
            QTest::qWait(100);
        }
        return false;
    }
    void stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(15000))
                process_->kill();
        }
    }
    QString datalink() const { return QStringLiteral("127.0.0.1:%1").arg(datalink_); }
    QString seedlink() const { return QStringLiteral("127.0.0.1:%1").arg(seedlink_); }
    QByteArray output() const { return process_ ? process_->readAll() : QByteArray(); }

private:
    const QTemporaryDir& dir_;
    const uint16_t seedlink_;
    const uint16_t datalink_;
    std::unique_ptr<QProcess> process_;
};

using Streams = std::map<std::string, std::vector<QByteArray>>;

// Per stream, its records in order: the archive's day files (by day), or a dump of records.
Streams archiveRecords(const QString& root) {
    std::map<std::string, std::vector<QString>> files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path.section('/', -1).section('.', 0, 3).toStdString()].push_back(path);
    }
    Streams streams;
    for (auto& [stream, paths] : files) {
        std::sort(paths.begin(), paths.end());
        for (const QString& path : paths) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            for (qsizetype at = 0; at + 512 <= bytes.size(); at += 512)
                streams[stream].push_back(bytes.mid(at, 512));
        }
    }
    return streams;
}

Streams dumpRecords(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    Streams streams;
    for (qsizetype at = 0; at + 512 <= bytes.size(); at += 512) {
        const QByteArray record = bytes.mid(at, 512);
        const auto header = MiniseedRecordHeader::read(std::as_bytes(std::span(record.constData(), 512)));
        streams[header.streamId()].push_back(record);
    }
    return streams;
}

size_t count(const Streams& streams) {
    size_t n = 0;
    for (const auto& [stream, records] : streams)
        n += records.size();
    return n;
}

// Where the ring and the archive part: empty when the ring holds exactly the archive (or, while
// the archive grows, the start of each stream's records in it).
QString difference(const Streams& archive, const Streams& ring, bool growing) {
    for (const auto& [stream, records] : archive) {
        const auto it = ring.find(stream);
        const size_t got = it == ring.end() ? 0 : it->second.size();
        if (growing ? got > records.size() : got != records.size())
            return QStringLiteral("%1: %2 records in the archive, %3 in the ring").arg(QString::fromStdString(stream)).arg(records.size()).arg(got);
        for (size_t i = 0; i < got; ++i)
            if (records[i] != it->second[i])
                return QStringLiteral("%1: record %2 differs: %3 in the archive, %4 in the ring")
                    .arg(QString::fromStdString(stream))
                    .arg(i)
                    .arg(QString::fromLatin1(records[i].left(64).toHex()), QString::fromLatin1(it->second[i].left(64).toHex()));
    }
    for (const auto& [stream, records] : ring)
        if (!archive.count(stream))
            return QStringLiteral("%1 is in the ring only").arg(QString::fromStdString(stream));
    return {};
}

} // namespace

class DataLinkTest : public QObject {
    Q_OBJECT

    // What the ring holds of the station, read back by slinktool over SeedLink (fetched: it ends
    // at the ring's end).
    Streams ringRecords(const RingServer& ring, const QTemporaryDir& dir) {
        const QString dump = dir.filePath("ring.mseed");
        QFile::remove(dump);
        const QString since = QDateTime::currentDateTimeUtc().addDays(-2).toString("yyyy,MM,dd,HH,mm,ss");
        const Run fetch = slinktool({"-4", "-d", "-ts", since, "-o", dump, "-S", "XX_SIM01", ring.seedlink()}, 60000);
        return dumpRecords(dump);
    }

    // Waits until the ring holds at least `atLeast` records of the archive (all of it, when it no
    // longer grows), at most a minute.
    QString waitForRing(const RingServer& ring, const QTemporaryDir& dir, size_t atLeast, bool growing) {
        QString last;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            const Streams held = ringRecords(ring, dir);
            last = difference(archiveRecords(dir.filePath("archive")), held, growing);
            if (last.isEmpty() && count(held) >= atLeast)
                return {};
            QTest::qWait(500);
        }
        return last.isEmpty() ? QStringLiteral("fewer than %1 records").arg(atLeast) : last;
    }

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    void ringHoldsExactlyTheArchiveAcrossCrashAndRestart() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        if (ringserverProgram().isEmpty())
            QSKIP("ringserver is missing: scripts/test.sh builds it from ../shared/tools/ringserver (or set RINGSERVER "
                  "to the program)");
        if (slinktoolProgram().isEmpty())
            QSKIP("slinktool is missing: scripts/test.sh builds it from ../shared/tools/slinktool (or set SLINKTOOL)");
        QTemporaryDir dir;
        RingServer ring(dir);
        QVERIFY2(ring.start(), ring.output().constData());
        // ringserver, asked for data from a time, begins after the packet it finds when that is
        // the ring's very first one: a packet of another station goes first, so that the ring's
        // first record of the relay's is read back too.
        {
            DataLinkClient first(std::chrono::seconds(10));
            QVERIFY2(first.open("127.0.0.1", QUrl("dl://" + ring.datalink()).port(), "test"), first.error().c_str());
            const std::vector<std::byte> filler(512);
            QVERIFY2(first.write("FDSN:YY_OTHER__H_H_Z/MSEED", 0, 1, filler) && first.acknowledgement(), first.error().c_str());
        }
        auto recorder = std::make_unique<SimulatedRecorder>(4501);
        RelayProcess relay(dir, {recorder->address()}, {"--datalink", ring.datalink(), "--datalink-retry", "0.2"});
        QVERIFY2(relay.start(), relay.output().constData());
        // The recorder's stored minute, and live data.
        QString wrong = waitForRing(ring, dir, 100, true);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + relay.output()));

        // The relay dies mid-stream and comes back: what was not acknowledged goes again, once.
        relay.kill();
        QVERIFY2(relay.start(), relay.output().constData());
        const size_t beforeRestart = count(archiveRecords(dir.filePath("archive")));
        // The ring server goes away while the archive goes on, and comes back with its ring.
        ring.stop();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30000 && count(archiveRecords(dir.filePath("archive"))) < beforeRestart + 30)
            QTest::qWait(200);
        QVERIFY2(ring.start(), ring.output().constData());
        // The recorder goes silent: the archive is final and the ring catches up with it.
        recorder.reset();
        wrong = waitForRing(ring, dir, beforeRestart + 30, false);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + relay.output()));
    }
};

QTEST_GUILESS_MAIN(DataLinkTest)
#include "tst_datalink.moc"
