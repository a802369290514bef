// The relay's DataLink uplink against a ring server nobody here wrote: the real morvel-relay follows
// a simulated recorder and writes what it archives to ringserver, and slinktool reads the ring
// back over SeedLink. Across a kill -9 of the relay and a restart of the ring server, the ring
// holds exactly the archive: every record, byte for byte, in order, none twice. Over TLS, only a
// server whose certificate is trusted and is the host's gets the records.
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
#include <sys/stat.h>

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

// A self-signed certificate `NAME.pem` for `subjectAltName` (its key NAME-key.pem, readable by its
// owner only), made with openssl; empty when openssl is missing or fails.
QString makeCertificate(const QTemporaryDir& dir, const QString& name, const QString& subjectAltName) {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        return {};
    QProcess process;
    process.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=" + name,
                            "-addext", "subjectAltName=" + subjectAltName, "-keyout", dir.filePath(name + "-key.pem"),
                            "-out", dir.filePath(name + ".pem")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    chmod(dir.filePath(name + "-key.pem").toLocal8Bit().constData(), 0600);
    return dir.filePath(name + ".pem");
}

// ringserver with its ring in `dir`, kept across restarts; SeedLink and DataLink on loopback ports,
// and DataLink over TLS too when given a certificate (NAME.pem, its key NAME-key.pem).
class RingServer {
public:
    explicit RingServer(const QTemporaryDir& dir, const QString& certificate = {})
        : dir_(dir), seedlink_(freePort()), datalink_(freePort()), tls_(certificate.isEmpty() ? 0 : freePort()) {
        QDir(dir_.path()).mkpath("ring");
        QFile conf(dir_.filePath("ring.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("RingDirectory %1\nRingSize 64M\nListenPort %2 SeedLink\nDataLinkPort %3\nAcceptIP 127.0.0.0/8\n")
                       .arg(dir_.filePath("ring"))
                       .arg(seedlink_)
                       .arg(datalink_)
                       .toUtf8());
        if (tls_)
            conf.write(QStringLiteral("ListenPort %1 DataLink TLS\nTLSCertFile %2\nTLSKeyFile %3\n")
                           .arg(tls_)
                           .arg(certificate, QString(certificate).replace(".pem", "-key.pem"))
                           .toUtf8());
    }
    ~RingServer() { stop(); }
    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start(ringserverProgram(), {dir_.filePath("ring.conf")});
        if (!process_->waitForStarted(5000))
            return false;
        // Up when its DataLink ports take a connection.
        QElapsedTimer timer;
        timer.start();
        for (const uint16_t port : {datalink_, tls_}) {
            while (port) {
                if (timer.elapsed() > 20000 || process_->state() != QProcess::Running)
                    return false;
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                if (probe.waitForConnected(500))
                    break;
                QTest::qWait(100);
            }
        }
        return true;
    }
    void stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(15000))
                process_->kill();
        }
    }
    QString datalink() const { return QStringLiteral("127.0.0.1:%1").arg(datalink_); }
    uint16_t datalinkTlsPort() const { return tls_; }
    QString seedlink() const { return QStringLiteral("127.0.0.1:%1").arg(seedlink_); }
    QByteArray output() const { return process_ ? process_->readAll() : QByteArray(); }

    // ringserver, asked for data from a time, begins after the packet it finds when that is the
    // ring's very first one: a packet of another station goes first, so that the ring's first
    // record of the relay's is read back too.
    QString writeFirstPacket() const {
        DataLinkClient first(std::chrono::seconds(10));
        const std::vector<std::byte> filler(512);
        if (!first.open("127.0.0.1", datalink_, "test") || !first.write("FDSN:YY_OTHER__H_H_Z/MSEED", 0, 1, filler) ||
            !first.acknowledgement())
            return QString::fromStdString(first.error());
        return {};
    }

private:
    const QTemporaryDir& dir_;
    const uint16_t seedlink_;
    const uint16_t datalink_;
    const uint16_t tls_;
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
        const QString first = ring.writeFirstPacket();
        QVERIFY2(first.isEmpty(), qPrintable(first));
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

    // Uplinks over TLS to one ring server: the one that trusts its certificate, by the name the
    // certificate is for, delivers the archive; the others are refused at the handshake, each
    // saying why, send nothing, and the archive goes on.
    void tlsUplinksDeliverOnlyToAVerifiedServer() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        if (ringserverProgram().isEmpty())
            QSKIP("ringserver is missing: scripts/test.sh builds it from ../shared/tools/ringserver (or set RINGSERVER "
                  "to the program)");
        if (slinktoolProgram().isEmpty())
            QSKIP("slinktool is missing: scripts/test.sh builds it from ../shared/tools/slinktool (or set SLINKTOOL)");
        QTemporaryDir dir;
        const QString certificate = makeCertificate(dir, "ring", "DNS:localhost");
        const QString otherAuthority = makeCertificate(dir, "other", "DNS:localhost");
        if (certificate.isEmpty() || otherAuthority.isEmpty())
            QSKIP("openssl is missing: the test makes its certificates with it");
        RingServer ring(dir, certificate);
        QVERIFY2(ring.start(), ring.output().constData());
        const QString first = ring.writeFirstPacket();
        QVERIFY2(first.isEmpty(), qPrintable(first));

        struct Uplink {
            QString name;
            QString address;
            QString ca; // empty: the system's authorities
            QString refused; // what the log says of it; empty: it delivers
        };
        const QString localhost = QStringLiteral("localhost:%1").arg(ring.datalinkTlsPort());
        const QString loopback = QStringLiteral("127.0.0.1:%1").arg(ring.datalinkTlsPort());
        const std::vector<Uplink> uplinks{
            {"trusted", localhost, certificate, {}},
            {"other-authority", localhost, otherAuthority, "certificate is refused: self.signed certificate"},
            {"not-its-name", loopback, certificate, "certificate is refused: IP address mismatch"},
            {localhost, localhost, {}, "certificate is refused: self.signed certificate"},
        };
        QFile conf(dir.filePath("relay.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        QStringList arguments{"--config", conf.fileName(), "--datalink-retry", "0.2"};
        for (const Uplink& uplink : uplinks) {
            if (uplink.ca.isEmpty())
                arguments += {"--datalink-tls", uplink.address};
            else
                conf.write(QStringLiteral("[datalink %1]\naddress=%2\ntls=true\ntls-ca=%3\n").arg(uplink.name, uplink.address, uplink.ca).toUtf8());
        }
        conf.close();

        auto recorder = std::make_unique<SimulatedRecorder>(4502);
        RelayProcess relay(dir, {recorder->address()}, arguments);
        QVERIFY2(relay.start(), relay.output().constData());
        QString wrong = waitForRing(ring, dir, 100, true);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + relay.output()));
        for (const Uplink& uplink : uplinks) {
            if (uplink.refused.isEmpty())
                continue;
            const QRegularExpression said(QRegularExpression::escape("DataLink " + uplink.name + ": ") + ".*" + uplink.refused);
            QVERIFY2(said.match(QString::fromUtf8(relay.output())).hasMatch(), qPrintable(uplink.name + "\n" + relay.output()));
            QVERIFY2(!QFile::exists(dir.filePath("state/datalink-" + uplink.name + ".checkpoint")), qPrintable(uplink.name));
        }
        // The archive goes on, and the ring with it.
        const size_t archived = count(archiveRecords(dir.filePath("archive")));
        wrong = waitForRing(ring, dir, archived + 30, true);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong + "\n" + relay.output()));
    }
};

QTEST_GUILESS_MAIN(DataLinkTest)
#include "tst_datalink.moc"
