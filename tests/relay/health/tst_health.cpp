// The real morvel-relay following simulated recorders over loopback: its state-of-health and log
// channels read back from the SDS archive by libmseed (across kills), its quality figures after an
// outage, and its HTTP port read by promtool, a real Prometheus and a headless Chromium.
#include "relay/health/sohchannels.h"
#include "dataformats/timingquality.h"
#include "../relaysimulatedrecorder.h"
#include "support/libmseedpeer.h"
#include "support/logcapture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <boost/asio.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

QString relayProgram() { return QString::fromLocal8Bit(qgetenv("MORVEL_BINARY_DIR")) + "/relay/morvel-relay"; }

// A port nobody listens on now (each test runs in its own network namespace or on loopback).
uint16_t freePort() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// GET of `target` on a loopback port: the body of a 200 answer, or nothing.
std::optional<std::string> httpGet(uint16_t port, const std::string& target) {
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(request));
        ::timeval tv{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string response;
        boost::system::error_code ec;
        char buffer[65536];
        for (size_t n; (n = socket.read_some(boost::asio::buffer(buffer), ec)) > 0 && !ec;)
            response.append(buffer, n);
        if (response.rfind("HTTP/1.1 200", 0) != 0)
            return std::nullopt;
        const size_t body = response.find("\r\n\r\n");
        return body == std::string::npos ? std::nullopt : std::optional(response.substr(body + 4));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string percentEncoded(const std::string& text) { return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString(); }

// The simulator's sockets are this process's: a relay started from here must not inherit them, or
// the recorder's port would still listen in the relay after the simulator closed it.
void keepSocketsFromChildren() {
    QDir fds("/proc/self/fd");
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        if (fd > 2)
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

// The real program, its standard error kept in a file (a pipe that nobody drains while the test
// waits for another program would stop the relay at its next log record).
struct RelayRun {
    explicit RelayRun(const QStringList& arguments, const QString& workDir) : logPath(workDir + "/relay-" + QString::number(++runs) + ".log") {
        keepSocketsFromChildren();
        process.setWorkingDirectory(workDir);
        process.setStandardErrorFile(logPath);
        process.start(relayProgram(), arguments);
    }
    ~RelayRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QByteArray log() const {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool says(const QString& text) const { return QString::fromUtf8(log()).contains(text); }
    void kill() {
        ::kill(pid_t(process.processId()), SIGKILL);
        process.waitForFinished(5000);
    }
    bool terminate() {
        process.terminate();
        const bool ended = process.waitForFinished(15000);
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    static inline int runs = 0;
    const QString logPath;
    QProcess process;
};

// Every record of a channel in the archive, by libmseed, in file and record order.
std::vector<libmseedpeer::Record> channelRecords(const QString& archive, const QString& channel) {
    std::vector<libmseedpeer::Record> records;
    QStringList files;
    QDirIterator it(archive, {"*." + channel + ".D.*"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& file : files) {
        bool ok = false;
        auto read = libmseedpeer::readRecords(file.toStdString(), &ok);
        if (!ok)
            qWarning() << "libmseed stopped on" << file;
        records.insert(records.end(), read.begin(), read.end());
    }
    return records;
}

// A channel's samples by their time (libmseed's), each time counted as often as the archive has it.
std::multimap<hptime_t, int32_t> samplesByTime(const std::vector<libmseedpeer::Record>& records) {
    std::multimap<hptime_t, int32_t> samples;
    for (const auto& r : records)
        for (size_t i = 0; i < r.samples.size(); ++i)
            samples.emplace(r.start + hptime_t(double(i) / r.rate * HPTMODULUS + 0.5), r.samples[i]);
    return samples;
}

// "XX.SIM01..VEP 2027-01-04T17:11:20Z 12800" lines the relay logs once a value is safe.
std::map<std::pair<std::string, hptime_t>, int32_t> loggedValues(const QByteArray& log) {
    std::map<std::pair<std::string, hptime_t>, int32_t> values;
    static const QRegularExpression line(R"(state of health (\S+) (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)Z (-?\d+))");
    auto match = line.globalMatch(QString::fromUtf8(log));
    while (match.hasNext()) {
        const auto m = match.next();
        const QDateTime time = QDateTime::fromString(m.captured(2), Qt::ISODate);
        values[{m.captured(1).toStdString(), hptime_t(time.toSecsSinceEpoch()) * HPTMODULUS}] = m.captured(3).toInt();
    }
    return values;
}

QString concatenatedText(const std::vector<libmseedpeer::Record>& records) {
    QString text;
    for (const auto& r : records)
        text += QString::fromStdString(r.text);
    return text;
}

std::optional<json> status(uint16_t port) {
    const auto body = httpGet(port, "/status");
    if (!body)
        return std::nullopt;
    return json::parse(*body, nullptr, false);
}

// The figures of one channel in a /status document.
std::optional<json> channelStatus(const std::optional<json>& doc, const std::string& channel) {
    if (!doc || doc->is_discarded())
        return std::nullopt;
    for (const auto& recorder : (*doc)["recorders"])
        for (const auto& c : recorder["channels"])
            if (c["channel"] == channel)
                return c;
    return std::nullopt;
}

QString findTool(const char* variable, const char* name) {
    const QString set = QString::fromLocal8Bit(qgetenv(variable));
    return set.isEmpty() ? QStandardPaths::findExecutable(name) : set;
}

} // namespace

class HealthTest : public QObject {
    Q_OBJECT

private:
    QStringList relayArguments(const QTemporaryDir& dir, const SimulatedRecorder& recorder, uint16_t httpPort = 0) {
        QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"), "--network", "XX",
                              "--health-period", "1", "--health-record", "2", "--debug", recorder.address()};
        if (httpPort)
            arguments << "--http" << QString::number(httpPort);
        return arguments;
    }

private Q_SLOTS:
    void initTestCase() {
        configureTestLogging(false);
        if (!QFile::exists(relayProgram()))
            QSKIP("morvel-relay is not built");
    }

    // Killed at random moments and started again: every value the relay had taken is in the
    // archive once, as the recorder reported it.
    void stateOfHealthSurvivesKillsWithNothingLostOrDoubled() {
        SimulatedRecorder recorder(2001);
        const auto simStart = QDateTime::currentSecsSinceEpoch();
        QTemporaryDir dir;
        QByteArray logs;
        auto* random = QRandomGenerator::global();
        for (int run = 0; run < 4; ++run) {
            RelayRun relay(relayArguments(dir, recorder), dir.path());
            QVERIFY(relay.process.waitForStarted(5000));
            // Some values of this run are safe, then a while longer.
            QTRY_VERIFY_WITH_TIMEOUT(relay.log().count("..VEP ") >= 3, 30000);
            QTest::qWait(int(random->bounded(100, 2500)));
            if (run < 3)
                relay.kill();
            else
                QVERIFY(relay.terminate());
            logs += relay.log();
        }
        const auto logged = loggedValues(logs);
        const QString archive = dir.filePath("archive");
        std::map<std::string, std::multimap<hptime_t, int32_t>> archived;
        for (const SohChannel& channel : kSohChannels) {
            const QString code = QString::fromLatin1(channel.code.data(), int(channel.code.size()));
            const auto records = channelRecords(archive, code);
            for (const auto& r : records) {
                QCOMPARE(r.encoding, int(DE_INT32));
                QCOMPARE(r.rate, 1.0);
            }
            archived["XX.SIM01.." + std::string(channel.code)] = samplesByTime(records);
        }
        // Nothing doubled, nothing invented: one sample per time, and only the values taken.
        size_t total = 0;
        for (const auto& [stream, samples] : archived) {
            std::set<hptime_t> times;
            for (const auto& [time, value] : samples) {
                QVERIFY2(times.insert(time).second, (stream + " twice at " + std::to_string(time)).c_str());
                const auto found = logged.find({stream, time});
                QVERIFY2(found != logged.end(), (stream + " holds a value the relay never took").c_str());
                QCOMPARE(value, found->second);
            }
            total += samples.size();
        }
        // Nothing lost.
        QCOMPARE(total, logged.size());
        QVERIFY(archived["XX.SIM01..VEP"].size() >= 12);

        // The simulator's values: a battery draining from 12.8 V, satellites gained one per two
        // seconds (a fix from 4, synchronised from 6) and the clock quality of that state.
        const auto& gns = archived["XX.SIM01..GNS"];
        const auto& gst = archived["XX.SIM01..GST"];
        const auto& lcq = archived["XX.SIM01..LCQ"];
        for (const auto& [time, mv] : archived["XX.SIM01..VEP"])
            QVERIFY2(mv >= 12700 && mv <= 12800, std::to_string(mv).c_str());
        for (const auto& [time, mA] : archived["XX.SIM01..VEC"])
            QCOMPARE(mA, 850);
        QVERIFY(!gns.empty());
        int most = 0;
        for (const auto& [time, satellites] : gns) {
            QVERIFY(satellites >= 0 && satellites <= 12);
            QVERIFY(satellites <= (time / HPTMODULUS - simStart) / 2 + 1);
            most = std::max(most, satellites);
            const auto bits = gst.find(time);
            QVERIFY(bits != gst.end());
            const bool synchronised = bits->second & 1, valid = bits->second & 2;
            QCOMPARE(valid, satellites >= 4);
            QCOMPARE(synchronised, satellites >= 6);
            QCOMPARE(bits->second & 4, 4);
            const auto quality = lcq.find(time);
            QVERIFY(quality != lcq.end());
            QCOMPARE(quality->second, timingQualityPercent({synchronised, valid, satellites, 0}));
        }
        QVERIFY2(most >= 6, "the receiver never synchronised while the test ran");
        QVERIFY(std::any_of(lcq.begin(), lcq.end(), [](const auto& v) { return v.second == 100; }));
        // Its state code, and free storage as its file system says.
        QVERIFY(!archived["XX.SIM01..VYR"].empty());
        QVERIFY(!archived["XX.SIM01..VYS"].empty());
    }

    // The recorder's line dropped and its port closed for a while: the station's log channel says
    // so, and that it is back, in ASCII records libmseed reads.
    void theLogChannelHoldsALineLossAndItsReturn() {
        SimulatedRecorder recorder(2002);
        QTemporaryDir dir;
        RelayRun relay(relayArguments(dir, recorder), dir.path());
        QVERIFY(relay.process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("log channel: identified"), 30000);
        recorder.server->stopListening();
        recorder.server->dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("log channel: line lost"), 30000);
        recorder.server->startListening();
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("log channel: line back"), 30000);
        // The record with the return is archived within its age.
        QTRY_VERIFY_WITH_TIMEOUT(concatenatedText(channelRecords(dir.filePath("archive"), "LOG")).contains("line back"), 30000);
        QVERIFY(relay.terminate());

        const auto records = channelRecords(dir.filePath("archive"), "LOG");
        QVERIFY(!records.empty());
        for (const auto& r : records) {
            QCOMPARE(r.encoding, int(DE_ASCII));
            QCOMPARE(r.rate, 0.0);
            QCOMPARE(QString::fromStdString(r.station), QStringLiteral("SIM01"));
        }
        const QStringList lines = concatenatedText(records).split('\n', Qt::SkipEmptyParts);
        const auto indexOf = [&](const QString& text, int from) {
            for (int i = from; i < lines.size(); ++i)
                if (lines[i].contains(text))
                    return i;
            return -1;
        };
        const int identified = indexOf("identified: MORVEL-SIM, serial 2002", 0);
        const int lost = indexOf("line lost", identified + 1);
        const int back = indexOf("line back", lost + 1);
        QVERIFY2(identified >= 0 && lost > identified && back > lost, qPrintable(lines.join('\n')));
        // Each line carries its time.
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ line lost$)").match(lines[lost]).hasMatch());
    }

    // A recorder away for a few seconds that comes back with its storage reset: the archive has a
    // gap, and the figures (and the log channel) say how long.
    void anOutageShowsAsAGapAndInTheAvailability() {
        SimulatedRecorder recorder(2003);
        QTemporaryDir dir;
        const uint16_t port = freePort();
        QElapsedTimer sinceStart;
        sinceStart.start();
        RelayRun relay(relayArguments(dir, recorder, port), dir.path());
        QVERIFY(relay.process.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(channelStatus(status(port), "HHZ").has_value(), 30000);
        QElapsedTimer outage;
        outage.start();
        recorder.server->stopListening();
        recorder.server->dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("log channel: line lost"), 30000);
        // The outage itself: a few seconds in which the recorder records nothing the relay gets.
        QTest::qWait(3000);
        recorder.features.datastream->resetStorage();
        recorder.server->startListening();
        QTRY_VERIFY_WITH_TIMEOUT(channelStatus(status(port), "HHZ").value_or(json{{"gaps_today", 0}})["gaps_today"] == 1, 30000);
        const double away = double(outage.elapsed()) / 1000.0;
        const json hhz = *channelStatus(status(port), "HHZ");
        const double gap = hhz["gap_length_today_seconds"];
        QVERIFY2(gap >= 2.5 && gap <= away + 2.0, qPrintable(QString::number(gap)));
        QCOMPARE(hhz["overlaps_today"].get<int>(), 0);
        // The hour's availability is what was archived of the part the relay saw: all but the gap.
        const double hour = hhz["availability_1h_percent"];
        // At most the time since the relay started and the first record's length before it.
        const double seen = double(sinceStart.elapsed()) / 1000.0 + 2.0;
        QVERIFY2(hour > 0 && hour < 100.0 * (1.0 - gap / seen), (hhz.dump() + " seen " + std::to_string(seen)).c_str());
        QCOMPARE(qRound(hhz["availability_1d_percent"].get<double>() * 1000), qRound(hour * 1000));
        QVERIFY(hhz["latency_seconds"].get<double>() < 30);

        const auto metrics = httpGet(port, "/metrics");
        QVERIFY(metrics);
        QVERIFY(QString::fromStdString(*metrics).contains(
            R"(morvel_relay_gaps_today{network="XX",station="SIM01",location="",channel="HHZ"} 1)"));
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("log channel: gap in XX.SIM01..HHZ from "), 10000);
        QVERIFY(relay.terminate());
        QVERIFY(concatenatedText(channelRecords(dir.filePath("archive"), "LOG")).contains("gap in XX.SIM01..HHZ from "));
    }

    // slinktool, a client nobody here wrote, finds the state-of-health and log channels in INFO
    // STREAMS and receives their records.
    void slinktoolListsAndReceivesTheHealthChannels() {
        QString slinktool = QString::fromLocal8Bit(qgetenv("SLINKTOOL"));
        if (slinktool.isEmpty())
            slinktool = QStandardPaths::findExecutable("slinktool");
        if (slinktool.isEmpty())
            QSKIP("slinktool is missing: scripts/test.sh builds it from ../shared/tools/slinktool (or set SLINKTOOL)");
        SimulatedRecorder recorder(2006);
        QTemporaryDir dir;
        const uint16_t port = freePort();
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        RelayRun relay(relayArguments(dir, recorder) << "--seedlink" << QString::number(port), dir.path());
        QVERIFY(relay.process.waitForStarted(5000));
        // slinktool tries a port that does not answer again only after half a minute.
        QTRY_VERIFY_WITH_TIMEOUT(relay.says("SeedLink server on"), 10000);
        const auto run = [&](const QStringList& arguments) {
            QProcess client;
            client.start(slinktool, arguments);
            if (!client.waitForFinished(30000)) {
                client.kill();
                client.waitForFinished(2000);
            }
            return QString::fromUtf8(client.readAllStandardOutput());
        };
        const QStringList streams{"_V_E_P", "_V_E_C", "_L_C_Q", "_G_N_S", "_G_S_T", "_V_Y_S", "_V_Y_R", "_L_O_G"};
        QString list;
        QTRY_VERIFY_WITH_TIMEOUT((list = run({"-Q", address}),
                                  std::all_of(streams.begin(), streams.end(), [&](const QString& s) {
                                      return list.contains(QRegularExpression("XX_SIM01\\s+" + s + "\\s"));
                                  })),
                                 30000);
        // What the ring holds of them, by a time window (dial-up): the log's text records too.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString window = now.addSecs(-3600).toString("yyyy,MM,dd,HH,mm,ss") + ":" + now.toString("yyyy,MM,dd,HH,mm,ss");
        const QString packets = run({"-d", "-p", "-tw", window, "-S", "XX_SIM01", address});
        QVERIFY2(packets.contains(QRegularExpression(R"(XX_SIM01__V_E_P, \d+, 512, \d+ samples, 1 Hz)")), qPrintable(packets));
        QVERIFY2(packets.contains("XX_SIM01__L_O_G"), qPrintable(packets));
        QVERIFY(relay.terminate());
    }

    // promtool takes /metrics as it is, and a real Prometheus scrapes it and answers a query for
    // a station's latency.
    void prometheusScrapesTheMetricsAndAnswersForALatency() {
        const QString promtool = findTool("MORVEL_PROMTOOL", "promtool");
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian's prometheus package)");
        SimulatedRecorder recorder(2004);
        QTemporaryDir dir;
        const uint16_t port = freePort();
        RelayRun relay(relayArguments(dir, recorder, port), dir.path());
        QVERIFY(relay.process.waitForStarted(5000));
        // Checked once every family has a series: the GPS state comes with the first extended status.
        QTRY_VERIFY_WITH_TIMEOUT(QString::fromStdString(httpGet(port, "/metrics").value_or("")).contains("channel=\"VEP\"") &&
                                     QString::fromStdString(httpGet(port, "/metrics").value_or("")).contains("channel=\"GST\""),
                                 30000);
        const std::string metrics = *httpGet(port, "/metrics");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForStarted(5000));
        check.write(metrics.data(), qint64(metrics.size()));
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, (check.readAll() + "\n" + QByteArray::fromStdString(metrics)).constData());

        const QString prometheus = findTool("MORVEL_PROMETHEUS", "prometheus");
        if (prometheus.isEmpty())
            QSKIP("prometheus is not installed (Debian's prometheus package)");
        const uint16_t prometheusPort = freePort();
        QFile config(dir.filePath("prometheus.yml"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: morvel-relay\n"
                                    "    static_configs:\n      - targets: ['127.0.0.1:%1']\n")
                         .arg(port)
                         .toUtf8());
        config.close();
        QProcess server;
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(prometheus, {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + dir.filePath("tsdb"),
                                  "--web.listen-address=127.0.0.1:" + QString::number(prometheusPort)});
        QVERIFY(server.waitForStarted(10000));
        const std::string query = "/api/v1/query?query=" +
                                  percentEncoded(R"(morvel_relay_latency_seconds{network="XX",station="SIM01",channel="HHZ"})");
        std::optional<json> answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer = json::parse(httpGet(prometheusPort, query).value_or("{}"), nullptr, false),
                                  !answer->is_discarded() && answer->value("status", "") == "success" &&
                                      !(*answer)["data"]["result"].empty()),
                                 60000);
        const auto& result = (*answer)["data"]["result"][0];
        QCOMPARE(result["metric"]["station"].get<std::string>(), std::string("SIM01"));
        const double latency = std::stod(result["value"][1].get<std::string>());
        QVERIFY2(latency >= 0 && latency < 30, qPrintable(QString::number(latency)));
        server.terminate();
        QVERIFY(server.waitForFinished(15000));
        QVERIFY(relay.terminate());
    }

    // The example rules load, and each alert fires on the series that should raise it.
    void theExampleRulesPassPromtool() {
        const QString promtool = findTool("MORVEL_PROMTOOL", "promtool");
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian's prometheus package)");
        const QString source = QString::fromLocal8Bit(qgetenv("MORVEL_SOURCE_DIR"));
        for (const QStringList& arguments :
             {QStringList{"check", "rules", source + "/packaging/prometheus/morvel-relay.rules.yml"},
              QStringList{"check", "config", source + "/packaging/prometheus/prometheus.yml"},
              QStringList{"test", "rules", source + "/tests/relay/health/morvel-relay-rules.test.yml"}}) {
            QProcess check;
            check.setProcessChannelMode(QProcess::MergedChannels);
            check.start(promtool, arguments);
            QVERIFY(check.waitForFinished(60000));
            QVERIFY2(check.exitCode() == 0, (arguments.join(' ') + ":\n" + check.readAll()).toUtf8().constData());
        }
    }

    // The status page in a headless browser: its table has a row per channel with the relay's
    // figures, filled by the page's own script from /status.
    void theStatusPageShowsEveryChannelInABrowser() {
        const QString chromium = findTool("MORVEL_CHROMIUM", "chromium");
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");
        SimulatedRecorder recorder(2005);
        QTemporaryDir dir;
        const uint16_t port = freePort();
        RelayRun relay(relayArguments(dir, recorder, port), dir.path());
        QVERIFY(relay.process.waitForStarted(5000));
        // Every channel archived at least once, the clock's among them.
        QTRY_VERIFY_WITH_TIMEOUT(channelStatus(status(port), "HHZ") && channelStatus(status(port), "VEP") &&
                                     channelStatus(status(port), "LCQ") && channelStatus(status(port), "GNS"),
                                 30000);
        QStringList arguments{"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                              "--disable-component-update", "--disable-sync", "--user-data-dir=" + dir.filePath("chromium"),
                              "--virtual-time-budget=10000", "--dump-dom", QStringLiteral("http://127.0.0.1:%1/").arg(port)};
        if (::geteuid() == 0)
            arguments.prepend("--no-sandbox");
        QProcess browser;
        browser.start(chromium, arguments);
        QVERIFY(browser.waitForFinished(120000));
        QCOMPARE(browser.exitCode(), 0);
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        QVERIFY2(dom.contains("<table id=\"stations\""), qPrintable(dom.left(2000)));
        for (const char* channel : {"HHZ", "HHN", "HHE"})
            QVERIFY2(dom.contains(QStringLiteral("data-station=\"XX.SIM01\" data-channel=\".%1\"").arg(channel)),
                     qPrintable(channel + QStringLiteral(" missing from\n") + dom));
        // The state of health is the station's columns, not rows of its own.
        QVERIFY(!dom.contains("data-channel=\".VEP\""));
        // A row's cells: the names, the line following, the latency in seconds, the availability,
        // no gap, the clock quality and the supply in volts.
        static const QRegularExpression row(
            R"re(<tr data-station="XX\.SIM01" data-channel="\.HHZ"><td class="name">XX\.SIM01</td><td class="name">HHZ</td>)re"
            R"re(<td class="good">following</td><td class="good">[0-9.]+ s</td><td class="\w+">[0-9.]+ %</td><td class="\w+">[0-9.]+ %</td>)re"
            R"re(<td class="good">0</td><td class="\w+">\d+ %</td><td class="good">12\.\d\d V</td></tr>)re");
        QVERIFY2(row.match(dom).hasMatch(), qPrintable(dom));
        QVERIFY(dom.contains("Updated 20"));
        QVERIFY(relay.terminate());
    }
};

QTEST_GUILESS_MAIN(HealthTest)
#include "tst_health.moc"
