// The relay's SeedLink server against a client nobody here wrote, slinktool: the real morvel-relay
// program follows simulated recorders, and slinktool lists the streams, takes packets in both
// protocol versions, fetches what is held, and resumes from its state file across relay crashes.
#include "relayprocess.h"
#include "relaysimulatedrecorder.h"
#include "support/logcapture.h"

#include <QDir>
#include <QDirIterator>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <map>
#include <sys/stat.h>

namespace {

// A certificate for 127.0.0.1 and localhost, made with openssl for the test, and its key readable
// by its owner only; empty when openssl is missing.
QString makeCertificate(const QTemporaryDir& dir) {
    const QString openssl = QStandardPaths::findExecutable("openssl");
    if (openssl.isEmpty())
        return {};
    QProcess process;
    process.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", dir.filePath("key.pem"),
                            "-out", dir.filePath("cert.pem")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    chmod(dir.filePath("key.pem").toLocal8Bit().constData(), 0600);
    return dir.filePath("cert.pem");
}

// A users file of hashes made by morvel-relay --hash-password (from standard input, as piped).
QString makeUsersFile(const QTemporaryDir& dir, const QString& user, const QString& password, const QString& stations) {
    QProcess hasher;
    hasher.start(relayProgram(), {"--hash-password"});
    hasher.write((password + "\n").toUtf8());
    hasher.closeWriteChannel();
    if (!hasher.waitForFinished(10000) || hasher.exitCode() != 0)
        return {};
    const QByteArray hash = hasher.readAllStandardOutput().trimmed();
    QFile users(dir.filePath("users"));
    if (!users.open(QIODevice::WriteOnly))
        return {};
    users.write(user.toUtf8() + " " + hash + " " + stations.toUtf8() + "\n");
    users.close();
    chmod(users.fileName().toLocal8Bit().constData(), 0600);
    return users.fileName();
}

// A SeedLink client from a chosen loopback address, over TLS (trusting the test's certificate) or
// plain TCP: one command, then its reply (a line, or version 4's INFO packet).
class LineClient {
public:
    LineClient(const QString& from, uint16_t port, const QString& certificate = {}) {
        socket_.bind(QHostAddress(from));
        if (certificate.isEmpty()) {
            socket_.connectToHost(QHostAddress::LocalHost, port);
            connected_ = socket_.waitForConnected(5000);
        } else {
            QSslConfiguration tls = socket_.sslConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(certificate));
            socket_.setSslConfiguration(tls);
            socket_.connectToHostEncrypted("127.0.0.1", port, "localhost");
            connected_ = socket_.waitForEncrypted(10000);
        }
    }
    bool connected() const { return connected_; }
    QString sslErrors() const {
        QStringList all;
        for (const auto& e : socket_.sslHandshakeErrors())
            all << e.errorString();
        return all.join("; ") + " " + socket_.errorString();
    }
    // The reply to `line`; empty when the server closed the connection instead.
    QByteArray command(const QByteArray& line) {
        socket_.write(line + "\r\n");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            if (buffer_.startsWith("SEJ") && buffer_.size() >= 17) {
                const qsizetype length = qsizetype(uint8_t(buffer_[4])) | qsizetype(uint8_t(buffer_[5])) << 8 |
                                         qsizetype(uint8_t(buffer_[6])) << 16;
                if (buffer_.size() >= 17 + length)
                    return take(17 + length);
            } else if (const qsizetype end = buffer_.indexOf("\r\n"); end >= 0) {
                return take(end + 2);
            }
            if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0)
                break;
            socket_.waitForReadyRead(200);
            buffer_ += socket_.readAll();
        }
        return {};
    }
    // Whether the server closes the connection without a word.
    bool closedUnanswered() {
        socket_.write("HELLO\r\n");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && socket_.state() == QAbstractSocket::ConnectedState)
            if (socket_.waitForReadyRead(200))
                buffer_ += socket_.readAll();
        return socket_.state() != QAbstractSocket::ConnectedState && buffer_.isEmpty();
    }

private:
    QByteArray take(qsizetype n) {
        const QByteArray reply = buffer_.left(n);
        buffer_.remove(0, n);
        return reply;
    }
    QSslSocket socket_;
    bool connected_ = false;
    QByteArray buffer_;
};

// The user agents INFO CONNECTIONS lists, sorted.
QStringList agentsListed(const QByteArray& infoPacket) {
    const auto json = QJsonDocument::fromJson(infoPacket.mid(17)).object();
    QStringList agents;
    for (const auto& client : json["connections"].toObject()["client"].toArray())
        agents << client.toObject()["client_id"].toString();
    agents.sort();
    return agents;
}

// One line of "slinktool -p": the stream, its sample count and start (µs since 1970).
struct PacketLine {
    QString stream;
    int64_t samples = 0;
    int64_t startUs = 0;
};

// The packet numbers "slinktool -v" names, in the order received.
std::vector<int64_t> packetNumbers(const QString& output) {
    static const QRegularExpression line("seq (\\d+), Received");
    std::vector<int64_t> all;
    for (auto it = line.globalMatch(output); it.hasNext();)
        all.push_back(it.next().captured(1).toLongLong());
    return all;
}

std::vector<PacketLine> packetLines(const QString& output) {
    static const QRegularExpression line(
        "(XX_\\S+), \\d+, 512, (\\d+) samples, 1000 Hz, (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{6})Z");
    std::vector<PacketLine> all;
    for (auto it = line.globalMatch(output); it.hasNext();) {
        const auto m = it.next();
        const QDateTime seconds = QDateTime::fromString(m.captured(3), Qt::ISODate);
        all.push_back({m.captured(1), m.captured(2).toLongLong(),
                       QDateTime(seconds.date(), seconds.time(), Qt::UTC).toSecsSinceEpoch() * 1000000 + m.captured(4).toLongLong()});
    }
    return all;
}

// Per stream, in the order received: every record starts where the one before ended. Empty when
// so, else what is wrong.
QString gapsOrRepeats(const std::vector<PacketLine>& lines) {
    std::map<QString, const PacketLine*> last;
    for (const PacketLine& line : lines) {
        const auto before = last.find(line.stream);
        if (before != last.end()) {
            const int64_t expected = before->second->startUs + before->second->samples * 1000;
            if (line.startUs != expected)
                return QStringLiteral("%1: record at %2 µs after one that ends at %3 µs")
                    .arg(line.stream)
                    .arg(line.startUs)
                    .arg(expected);
        }
        last[line.stream] = &line;
    }
    return {};
}

// A slinktool that runs until stopped, collecting what it prints.
class ClientProcess {
public:
    void start(const QStringList& arguments) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                         [this] { output_ += QString::fromUtf8(process_.readAllStandardOutput()); });
        QObject::connect(&process_, &QProcess::readyReadStandardError,
                         [this] { errors_ += QString::fromUtf8(process_.readAllStandardError()); });
        process_.start(slinktoolProgram(), arguments);
        process_.waitForStarted(5000);
    }
    bool waitForPackets(size_t count, int timeoutMs = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs && process_.state() == QProcess::Running) {
            if (packetLines(output_).size() >= count)
                return true;
            process_.waitForReadyRead(200);
        }
        return packetLines(output_).size() >= count;
    }
    // SIGTERM: slinktool saves its state file on the way out.
    void stop() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
    }
    const QString& output() const { return output_; }
    // Both channels, for a failure's message.
    QString everything() const { return output_ + errors_; }
    ~ClientProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QProcess process_;
    QString output_;
    QString errors_;
};

} // namespace

class SeedLinkTest : public QObject {
    Q_OBJECT

private:
    bool ready() {
        if (!QFile::exists(relayProgram())) {
            QTest::qSkip("morvel-relay is not built", __FILE__, __LINE__);
            return false;
        }
        if (slinktoolProgram().isEmpty()) {
            QTest::qSkip("slinktool is missing: scripts/test.sh builds it from ../shared/tools/slinktool (or set SLINKTOOL "
                         "to the program)",
                         __FILE__, __LINE__);
            return false;
        }
        return true;
    }

    // Waits until the stream list names all three streams of every station.
    static bool listsStreams(const RelayProcess& relay, const QStringList& stations) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            const Run list = slinktool({"-Q", relay.address()});
            bool all = list.exitCode == 0;
            for (const QString& station : stations)
                for (const char* stream : {"_H_H_Z", "_H_H_N", "_H_H_E"})
                    all = all && list.output.contains(QRegularExpression(station + "\\s+" + stream));
            if (all)
                return true;
            QTest::qWait(500);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    // Stream and station lists, and packets, in version 4 and in version 3.1.
    void listsAndStreamsInBothVersions() {
        if (!ready())
            return;
        SimulatedRecorder first(3001, 1, "SIM01");
        SimulatedRecorder second(3002, 1, "SIM02");
        QTemporaryDir dir;
        RelayProcess relay(dir, {first.address(), second.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01", "XX_SIM02"}), relay.output().constData());

        const Run v3Streams = slinktool({"-3", "-Q", relay.address()});
        QCOMPARE(v3Streams.exitCode, 0);
        QVERIFY2(v3Streams.output.contains(QRegularExpression("XX_SIM02\\s+_HHN")), qPrintable(v3Streams.output));
        for (const char* version : {"-3", "-4"}) {
            const Run stations = slinktool({version, "-L", relay.address()});
            QCOMPARE(stations.exitCode, 0);
            QVERIFY2(stations.output.contains(QRegularExpression("^XX_SIM01\\s", QRegularExpression::MultilineOption)),
                     qPrintable(stations.output));
            QVERIFY(stations.output.contains(QRegularExpression("^XX_SIM02\\s", QRegularExpression::MultilineOption)));
        }

        for (const char* version : {"-3", "-4"}) {
            ClientProcess client;
            client.start({version, "-p", "-S", "XX_SIM02:HHZ", relay.address()});
            QVERIFY2(client.waitForPackets(5), qPrintable(client.everything()));
            client.stop();
            const auto lines = packetLines(client.output());
            for (const PacketLine& line : lines)
                QCOMPARE(line.stream, QStringLiteral("XX_SIM02__H_H_Z"));
            QCOMPARE(gapsOrRepeats(lines), QString());
        }
    }

    // Dial-up with a time window: what the relay holds of it, then END, and slinktool ends by itself.
    void dialUpFetchesWhatIsHeldThenEnds() {
        if (!ready())
            return;
        SimulatedRecorder recorder(3003);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString window = now.addSecs(-3600).toString("yyyy,MM,dd,HH,mm,ss") + ":" + now.addSecs(3600).toString("yyyy,MM,dd,HH,mm,ss");
        for (const char* version : {"-3", "-4"}) {
            const Run fetch = slinktool({version, "-d", "-p", "-tw", window, "-S", "XX_SIM01", relay.address()}, 60000);
            QVERIFY2(fetch.exitCode == 0, qPrintable(fetch.output + fetch.errors));
            const auto lines = packetLines(fetch.output);
            // The recorder's stored minute of each of the three channels, nearly all (its first
            // record may start before the archive's first block), and what followed it.
            std::map<QString, int64_t> samples;
            for (const PacketLine& line : lines)
                samples[line.stream] += line.samples;
            QCOMPARE(samples.size(), size_t(3));
            for (const auto& [stream, count] : samples)
                QVERIFY2(count >= 55 * 1000, qPrintable(stream + ": " + QString::number(count)));
            QCOMPARE(gapsOrRepeats(lines), QString());
        }
    }

    // slinktool with a state file goes on across relay crashes (kill -9: the archive writes its last
    // blocks again) and across its own restarts, in version 4, then 3.1 (six hex digits of the
    // number), then 4 again: every record once, none missing.
    void resumesAcrossCrashesWithoutLossOrRepeat() {
        if (!ready())
            return;
        SimulatedRecorder recorder(3004);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        const QString state = dir.filePath("slinktool.state");
        QString received;
        for (int round = 0; round < 3; ++round) {
            ClientProcess client;
            client.start({round == 1 ? "-3" : "-4", "-p", "-nd", "1", "-x", state, "-S", "XX_SIM01", relay.address()});
            QVERIFY2(client.waitForPackets(10), qPrintable(client.everything()));
            // The relay dies under the client, and comes back on the same port.
            relay.kill();
            QVERIFY2(relay.start(), relay.output().constData());
            QVERIFY2(client.waitForPackets(20), qPrintable(client.everything() + relay.output()));
            client.stop();
            received += client.output();
        }
        const auto lines = packetLines(received);
        QVERIFY(lines.size() >= 3 * 20);
        QCOMPARE(gapsOrRepeats(lines), QString());
    }

    // A station the users file names is only there for its user, logged in; the others are public.
    void restrictedStationsOnlyForTheirUser() {
        if (!ready())
            return;
        SimulatedRecorder open(3006, 1, "SIM01");
        SimulatedRecorder restricted(3007, 1, "SIM02");
        QTemporaryDir dir;
        const QString users = makeUsersFile(dir, "alice", "secret", "XX_SIM02");
        QVERIFY(!users.isEmpty());
        // slinktool speaks no TLS: the password may cross in clear here, and the relay says so.
        RelayProcess relay(dir, {open.address(), restricted.address()},
                           {"--seedlink-users", users, "--seedlink-clear-text-auth"});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY(relay.output().contains("passwords cross the network in clear"));
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        const QRegularExpression second("^XX_SIM02\\s", QRegularExpression::MultilineOption);
        Run alice;
        QElapsedTimer timer;
        timer.start();
        while (!alice.output.contains(second) && timer.elapsed() < 60000)
            alice = slinktool({"-L", relay.address()}, 20000, "alice", "secret");
        QVERIFY2(alice.output.contains(second), qPrintable(alice.output + alice.errors));
        const Run anonymous = slinktool({"-L", relay.address()});
        QVERIFY(anonymous.output.contains(QRegularExpression("^XX_SIM01\\s", QRegularExpression::MultilineOption)));
        QVERIFY2(!anonymous.output.contains(second), qPrintable(anonymous.output));
        const Run wrong = slinktool({"-p", "-S", "XX_SIM02", relay.address()}, 20000, "alice", "guess");
        QVERIFY(wrong.exitCode != 0);
        QVERIFY2(wrong.errors.contains("authentication failed"), qPrintable(wrong.errors));
    }

    // A version 4 time window with an end (slinktool -ts -te, no dial-up) gets what is held of it,
    // then END, and slinktool ends by itself.
    void versionFourWindowEnds() {
        if (!ready())
            return;
        SimulatedRecorder recorder(3010);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString format = "yyyy,MM,dd,HH,mm,ss";
        const Run window = slinktool({"-4", "-p", "-ts", now.addSecs(-40).toString(format), "-te", now.addSecs(-20).toString(format),
                                      "-S", "XX_SIM01", relay.address()},
                                     30000);
        QVERIFY2(window.exitCode == 0, qPrintable(window.output + window.errors + relay.output()));
        const auto lines = packetLines(window.output);
        std::map<QString, int64_t> samples;
        for (const PacketLine& line : lines) {
            samples[line.stream] += line.samples;
            QVERIFY(line.startUs < now.addSecs(-20).toMSecsSinceEpoch() * 1000);
        }
        QCOMPARE(samples.size(), size_t(3));
        for (const auto& [stream, count] : samples)
            QVERIFY2(count >= 20 * 1000, qPrintable(stream + ": " + QString::number(count)));
        QCOMPARE(gapsOrRepeats(lines), QString());
    }

    // 1000 connections from one address, each sending END and reading nothing, while a client from
    // another address is served: the first address holds no more than its share.
    void idleFloodFromOneAddressHoldsOutNoOther() {
        if (!ready())
            return;
        // A thousand sockets here, and the relay's share: more files than a default soft limit.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 1200)
            QSKIP("fewer than 1200 open files allowed");
        SimulatedRecorder recorder(3011);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()}, {"--seedlink-timeout", "3"});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        for (int i = 0; i < 1000; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setReadBufferSize(1);
            QVERIFY(socket->bind(QHostAddress("127.0.0.2")));
            socket->connectToHost("127.0.0.1", relay.port());
            flood.push_back(std::move(socket));
        }
        for (auto& socket : flood)
            if (socket->waitForConnected(5000))
                socket->write("END\r\n");
        QTest::qWait(500);
        const Run served = slinktool({"-Q", relay.address()});
        QVERIFY2(served.exitCode == 0 && served.output.contains("XX_SIM01"), qPrintable(served.output + served.errors));
        const auto open = [&] {
            return std::count_if(flood.begin(), flood.end(), [](const auto& s) { return s->state() == QAbstractSocket::ConnectedState; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(open() <= 50, 20000);
        QVERIFY(relay.output().contains("clients from 127.0.0.2 already"));
        QCOMPARE(slinktool({"-Q", relay.address()}).exitCode, 0);
    }

    // Under an address-space limit, 50 clients each send 1000 long STATION patterns and then 100
    // INFO CONNECTIONS in one write, reading nothing: the relay goes on archiving and serving, and
    // its resident memory stays under 128 MiB (about 24 MiB measured; 50 such clients may hold 20 MiB).
    void infoAndPatternFloodUnderAnAddressSpaceLimit() {
        if (!ready())
            return;
        const QString prlimit = QStandardPaths::findExecutable("prlimit");
        if (prlimit.isEmpty())
            QSKIP("prlimit (util-linux) is missing");
        constexpr qint64 kResidentBoundKiB = 128 * 1024;
        SimulatedRecorder recorder(3012);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()}, {"--seedlink-timeout", "20"}, {prlimit, "--as=1500000000", "--"});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        QByteArray flood = "SLPROTO 4.0\r\n";
        for (int i = 0; i < 1000; ++i)
            flood += "STATION XX_" + QByteArray(230, '*') + "SIM" + QByteArray::number(i) + "\r\n";
        for (int i = 0; i < 100; ++i)
            flood += "INFO CONNECTIONS\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 50; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->setReadBufferSize(1);
            QVERIFY(socket->bind(QHostAddress("127.0.0.2")));
            socket->connectToHost("127.0.0.1", relay.port());
            QVERIFY(socket->waitForConnected(5000));
            socket->write(flood);
            clients.push_back(std::move(socket));
        }
        const auto archived = [&] {
            qint64 bytes = 0;
            QDirIterator files(dir.filePath("archive"), QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext())
                bytes += QFileInfo(files.next()).size();
            return bytes;
        };
        // Every flood written, and more.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->bytesToWrite() == 0; }), 30000);
        QTest::qWait(3000);
        const qint64 before = archived();
        QTRY_VERIFY_WITH_TIMEOUT(archived() > before, 20000);
        QVERIFY2(relay.running(), relay.output().right(2000).constData());
        const Run served = slinktool({"-Q", relay.address()});
        QVERIFY2(served.exitCode == 0 && served.output.contains("XX_SIM01"), qPrintable(served.output + served.errors));
        const qint64 resident = relay.statusKiB("VmHWM");
        QVERIFY2(resident > 0 && resident < kResidentBoundKiB, qPrintable(QString::number(resident) + " KiB"));
    }

    // The ring's newest 20 slots lost while the relay was stopped (what a power cut leaves): the
    // relay numbers on above every number it handed out, and slinktool resuming from its state file
    // gets every record, with no number seen twice.
    void ringTailCutReusesNoNumber() {
        if (!ready())
            return;
        SimulatedRecorder recorder(3013);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        const QString state = dir.filePath("slinktool.state");
        QString received;
        {
            ClientProcess client;
            client.start({"-4", "-v", "-p", "-nd", "1", "-x", state, "-S", "XX_SIM01", relay.address()});
            QVERIFY2(client.waitForPackets(30), qPrintable(client.everything()));
            relay.stop();
            QTest::qWait(500);
            client.stop();
            received += client.output();
        }
        // The 20 slots of the highest numbers: emptied.
        QFile ring(dir.filePath("state/seedlink.ring"));
        QVERIFY(ring.open(QIODevice::ReadWrite));
        constexpr qint64 kHeader = 4096, kSlot = 64 + 512;
        std::vector<std::pair<quint64, qint64>> slots; // number, offset
        for (qint64 at = kHeader; at + kSlot <= ring.size(); at += kSlot) {
            ring.seek(at);
            const QByteArray head = ring.read(16);
            if (!head.startsWith("MSLP"))
                continue;
            quint64 number = 0;
            for (int i = 7; i >= 0; --i)
                number = number << 8 | uint8_t(head[8 + i]);
            slots.emplace_back(number, at);
        }
        QVERIFY(slots.size() > 40);
        std::sort(slots.begin(), slots.end());
        for (size_t i = slots.size() - 20; i < slots.size(); ++i) {
            ring.seek(slots[i].second);
            ring.write(QByteArray(kSlot, '\0'));
        }
        ring.close();
        QVERIFY2(relay.start(), relay.output().constData());
        {
            ClientProcess client;
            client.start({"-4", "-v", "-p", "-nd", "1", "-x", state, "-S", "XX_SIM01", relay.address()});
            QVERIFY2(client.waitForPackets(30), qPrintable(client.everything() + relay.output()));
            client.stop();
            const auto before = packetNumbers(received);
            const auto after = packetNumbers(client.output());
            QVERIFY(!before.empty() && !after.empty());
            const int64_t highest = *std::max_element(before.begin(), before.end());
            for (const int64_t number : after)
                QVERIFY2(number > highest, qPrintable(QString::number(number) + " after " + QString::number(highest)));
            received += client.output();
        }
        QCOMPARE(gapsOrRepeats(packetLines(received)), QString());
    }

    // slinktool -C in version 3.1 names each client's station, as it asked for it.
    void versionThreeConnectionsNameTheirStations() {
        if (!ready())
            return;
        SimulatedRecorder recorder(3014);
        QTemporaryDir dir;
        RelayProcess relay(dir, {recorder.address()});
        QVERIFY2(relay.start(), relay.output().constData());
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());
        ClientProcess client;
        client.start({"-3", "-p", "-S", "XX_SIM01", relay.address()});
        QVERIFY2(client.waitForPackets(1), qPrintable(client.everything()));
        const Run connections = slinktool({"-3", "-C", relay.address()});
        QCOMPARE(connections.exitCode, 0);
        QVERIFY2(connections.output.contains("Station ID: XX_SIM01"), qPrintable(connections.output));
        client.stop();
    }

    // The TLS port beside the plain one: SeedLink through openssl s_client; AUTH only over TLS,
    // against a hashed entry; failures locking their address only; a denied address closed at
    // connect; INFO CONNECTIONS whole for a trusted address, and one's own for another.
    void tlsAuthAndAccessLists() {
        if (!ready())
            return;
        if (!QSslSocket::supportsSsl())
            QSKIP("Qt has no TLS here");
        QTemporaryDir dir;
        const QString certificate = makeCertificate(dir);
        if (certificate.isEmpty())
            QSKIP("openssl is missing: the test makes its certificate with it");
        const QString users = makeUsersFile(dir, "alice", "secret", "XX_SIM02");
        QVERIFY(!users.isEmpty());
        SimulatedRecorder open(3012, 1, "SIM01");
        SimulatedRecorder restricted(3013, 1, "SIM02");
        RelayProcess relay(dir, {open.address(), restricted.address()},
                           {"--seedlink-users", users, "--seedlink-tls", "127.0.0.1:0", "--tls-certificate", certificate,
                            "--tls-key", dir.filePath("key.pem"), "--trusted", "127.0.0.1", "--deny", "127.0.0.3"});
        QVERIFY2(relay.start(), relay.output().constData());
        // slinktool on the plain port.
        QVERIFY2(listsStreams(relay, {"XX_SIM01"}), relay.output().constData());

        QProcess sClient;
        sClient.start("openssl", {"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(relay.tlsPort()), "-CAfile",
                                  certificate, "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet"});
        sClient.write("SLPROTO 4.0\r\nINFO ID\r\nBYE\r\n");
        QVERIFY(sClient.waitForFinished(20000));
        const QByteArray said = sClient.readAllStandardOutput();
        QVERIFY2(said.startsWith("OK\r\nSEJI") && said.contains("morvel-relay"), said.constData() + sClient.readAllStandardError());

        const QByteArray tlsPort = QByteArray::number(relay.tlsPort());
        LineClient plain("127.0.0.1", relay.port());
        QVERIFY(plain.connected());
        QCOMPARE(plain.command("SLPROTO 4.0"), QByteArray("OK\r\n"));
        QCOMPARE(plain.command("AUTH USERPASS alice secret"),
                 "ERROR UNAUTHORIZED authentication needs the TLS port " + tlsPort + "\r\n");
        QVERIFY(plain.command("STATION XX_SIM02").startsWith("ERROR ARGUMENTS"));

        // Three wrong passwords from 127.0.0.2 lock it, the right one included; 127.0.0.1 logs in.
        LineClient guesser("127.0.0.2", relay.tlsPort(), certificate);
        QVERIFY2(guesser.connected(), qPrintable(guesser.sslErrors()));
        QCOMPARE(guesser.command("SLPROTO 4.0"), QByteArray("OK\r\n"));
        for (const char* user : {"alice", "bob", "alice"})
            QCOMPARE(guesser.command(QByteArray("AUTH USERPASS ") + user + " guess"), QByteArray("ERROR AUTH authentication failed\r\n"));
        QCOMPARE(guesser.command("AUTH USERPASS alice secret"), QByteArray("ERROR AUTH authentication failed\r\n"));
        LineClient alice("127.0.0.1", relay.tlsPort(), certificate);
        QVERIFY2(alice.connected(), qPrintable(alice.sslErrors()));
        QCOMPARE(alice.command("SLPROTO 4.0"), QByteArray("OK\r\n"));
        QCOMPARE(alice.command("AUTH USERPASS alice secret"), QByteArray("OK\r\n"));
        QCOMPARE(alice.command("STATION XX_SIM02"), QByteArray("OK\r\n"));

        // A denied address, on either port.
        LineClient deniedPlain("127.0.0.3", relay.port());
        QVERIFY(deniedPlain.closedUnanswered());
        LineClient deniedTls("127.0.0.3", relay.tlsPort(), certificate);
        QVERIFY(!deniedTls.connected());
        QTRY_VERIFY_WITH_TIMEOUT(relay.output().contains("client 127.0.0.3 refused: its address is not allowed"), 10000);

        // Who sees whom.
        LineClient trusted("127.0.0.1", relay.port());
        LineClient other("127.0.0.2", relay.port());
        for (const auto& [client, agent] : {std::pair{&trusted, "trusted/1"}, std::pair{&other, "other/1"}}) {
            QCOMPARE(client->command("SLPROTO 4.0"), QByteArray("OK\r\n"));
            QCOMPARE(client->command(QByteArray("USERAGENT ") + agent), QByteArray("OK\r\n"));
        }
        QVERIFY(agentsListed(trusted.command("INFO CONNECTIONS")).contains("other/1"));
        QCOMPARE(agentsListed(other.command("INFO CONNECTIONS")), QStringList{"other/1"});

        // Each client that went is logged with its user and what it was sent.
        alice.command("BYE");
        static const QRegularExpression logged("SeedLink: TLS client 127\\.0\\.0\\.1:\\d+ disconnected: .*\\(user alice, "
                                               "protocol 4\\.0, [\\d.]+ s, \\d+ packets, \\d+ bytes\\)");
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromUtf8(relay.output()).contains(logged), 10000);
    }

    // seisplotjs, the browser library, over WebSocket on the same port, in both versions, and
    // over TLS (wss) on the TLS port.
    void seisplotjsTakesPacketsOverWebSocket() {
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
        const QString node = QStandardPaths::findExecutable("node");
        const QString client = QString::fromLocal8Bit(qgetenv("MORVEL_SOURCE_DIR")) + "/tests/seedlink/websocket";
        if (node.isEmpty())
            QSKIP("node is missing: the WebSocket test runs seisplotjs under Node.js");
        if (!QFile::exists(client + "/node_modules/seisplotjs/package.json") || !QFile::exists(client + "/node_modules/ws/package.json"))
            QSKIP("seisplotjs is not installed: scripts/test.sh runs \"npm ci\" in tests/seedlink/websocket");
        SimulatedRecorder recorder(3005);
        QTemporaryDir dir;
        const QString certificate = makeCertificate(dir);
        if (certificate.isEmpty())
            QSKIP("openssl is missing: the test makes its certificate with it");
        RelayProcess relay(dir, {recorder.address()},
                           {"--seedlink-tls", "127.0.0.1:0", "--tls-certificate", certificate, "--tls-key", dir.filePath("key.pem")});
        QVERIFY2(relay.start(), relay.output().constData());
        const QString wss = QStringLiteral("wss://127.0.0.1:%1/seedlink").arg(relay.tlsPort());
        for (const auto& [url, version] : {std::pair{"ws://" + relay.address() + "/seedlink", "3"},
                                           std::pair{"ws://" + relay.address() + "/seedlink", "4"}, std::pair{wss, "4"}}) {
            QProcess process;
            process.setWorkingDirectory(client);
            // Node trusts the test's certificate beside its own list.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("NODE_EXTRA_CA_CERTS", certificate);
            process.setProcessEnvironment(environment);
            process.start(node, {"seisplotjs-client.mjs", url, version, "XX", "SIM01", "5"});
            QVERIFY(process.waitForFinished(90000));
            const QString output = QString::fromUtf8(process.readAllStandardOutput());
            QVERIFY2(process.exitCode() == 0, qPrintable(output + process.readAllStandardError() + relay.output()));
            const QStringList lines = output.trimmed().split('\n');
            QCOMPARE(lines.size(), 5);
            qint64 previous = -1;
            for (const QString& line : lines) {
                const QStringList fields = line.split(' ');
                QCOMPARE(fields.size(), 4);
                QCOMPARE(fields[1], QStringLiteral("XX.SIM01..HHZ"));
                QVERIFY(fields[0].toLongLong() > previous);
                previous = fields[0].toLongLong();
            }
        }
    }
};

QTEST_GUILESS_MAIN(SeedLinkTest)
#include "tst_seedlink.moc"
