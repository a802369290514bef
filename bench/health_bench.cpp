// What the relay's health costs: one morvel-relay following 64 simulated recorders without state
// of health or HTTP, then the same with state of health every 10 s and /metrics scraped every 5 s.
// Prints each run's processor time (as a share of one core) and resident memory after a minute of
// start-up, the difference beside its target, and how long /metrics takes to answer: every 5-second
// scrape, then a burst of requests one after the other (median and 99th percentile).
//
//   MORVEL_BENCH_RECORDERS=64 MORVEL_BENCH_MINUTES=5 build/bench/health_bench
#include "benchsettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A snapshot of one process: cpuSeconds counts from the process's start, so only the difference of
// two snapshots gives a rate, while residentKb is the value at that moment. What can't be read
// stays zero.
struct Usage {
    double cpuSeconds = 0;
    long residentKb = 0;
};

Usage usageOf(qint64 pid) {
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The program name stands in parentheses and may itself hold spaces or a ')', so the split
        // starts two characters after the last ')'. That makes fields[0] the state, the third
        // field of the line, and puts user and system time, the 14th and 15th, at 11 and 12. Both
        // are in clock ticks: 1500 ticks at 100 per second are 15 s.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            usage.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                usage.residentKb = line.mid(6).trimmed().split(' ').first().toLong();
    return usage;
}

// One GET of /metrics on a new connection, as Prometheus makes it: its time in milliseconds and
// its size, or nothing when it failed.
std::optional<std::pair<double, size_t>> scrape(uint16_t port) {
    // The clock starts before the socket exists, so the time covers connecting, the relay's answer
    // and reading it to the end.
    const auto start = Clock::now();
    try {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(request));
        std::string response;
        boost::system::error_code ec;
        // With "Connection: close" the answer ends when the server closes, so the read runs to end
        // of file. That arrives as an error, which ec takes up instead of an exception; the status
        // line then decides whether the scrape counts.
        boost::asio::read(socket, boost::asio::dynamic_buffer(response), ec);
        if (response.rfind("HTTP/1.1 200", 0) != 0)
            return std::nullopt;
        // The size is that of the whole response, status line and headers included.
        return std::pair(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), response.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Run {
    double share = 0; // of one core, after the first minute
    long residentKb = 0; // at the end
    long residentKbAtOneMinute = 0;
    std::vector<double> scrapes; // ms
    std::vector<double> burst;   // ms
    // Size of the latest successful scrape in the timed loop, those of the first minute included;
    // the burst leaves it alone.
    size_t metricsBytes = 0;
    // Failed scrapes after the first minute and failed burst requests, together.
    int failures = 0;
};

// Starts a simulator and a relay of its own in a temporary folder, samples the relay's usage at
// one minute and at the end, and stops both. Needs minutes of at least 2, since the share is taken
// over the time after the first minute. If either program doesn't start, the Run comes back with
// its zeros.
Run run(const QString& simProgram, const QString& relayProgram, int recorders, int minutes, bool health) {
    Run result;
    QTemporaryDir dir;
    QProcess sim;
    sim.setStandardOutputFile(dir.filePath("sim.log"));
    sim.setStandardErrorFile(dir.filePath("sim.log"));
    sim.start(simProgram, {"--address", "127.0.1.1", "--port", "5513", "--count", QString::number(recorders), "--channels",
                           "HHZ,HHN,HHE", "--rate", "100", "--stored-minutes", "0"});
    if (!sim.waitForStarted(5000))
        return result;
    QThread::sleep(1);
    const uint16_t port = 9470;
    QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"), "--network", "XX",
                          "--from", "current", "--health-period", health ? "10" : "0"};
    if (health)
        arguments << "--http" << QString::number(port);
    // The last octet counts from 1, matching the simulator's first address: 64 recorders end at
    // 127.0.1.64.
    for (int n = 0; n < recorders; ++n)
        arguments << QStringLiteral("tcp://127.0.1.%1:5513").arg(n + 1);
    QProcess relay;
    relay.setWorkingDirectory(dir.path());
    relay.setStandardErrorFile(dir.filePath("relay.log"));
    relay.start(relayProgram, arguments);
    if (!relay.waitForStarted(5000))
        return result;
    const auto start = Clock::now();
    Usage atOneMinute;
    bool started = false;
    auto nextScrape = start;
    while (Clock::now() < start + std::chrono::minutes(minutes)) {
        // Taken once, on the first pass at or after 60 s; the processor time spent until then is
        // subtracted from the share below.
        if (!started && Clock::now() >= start + std::chrono::minutes(1)) {
            atOneMinute = usageOf(relay.processId());
            started = true;
        }
        if (health && Clock::now() >= nextScrape) {
            // Advances from the planned time, not from now, so a slow scrape doesn't shift the
            // later ones.
            nextScrape += std::chrono::seconds(5);
            if (const auto answer = scrape(port)) {
                // Scrapes of the first minute are made but neither timed nor counted as failures,
                // as the relay may still be starting.
                if (started)
                    result.scrapes.push_back(answer->first);
                result.metricsBytes = answer->second;
            } else if (started) {
                ++result.failures;
            }
        }
        QThread::msleep(50);
    }
    // Read before the burst, so that the burst's 1000 requests don't enter the share or the
    // resident memory.
    const Usage last = usageOf(relay.processId());
    // With 5 minutes the divisor is 240 s: 12 processor seconds in that time give 0.05, printed as
    // 5 %.
    result.share = (last.cpuSeconds - atOneMinute.cpuSeconds) / (60.0 * (minutes - 1));
    result.residentKb = last.residentKb;
    result.residentKbAtOneMinute = atOneMinute.residentKb;
    if (health)
        for (int n = 0; n < 1000; ++n) {
            if (const auto answer = scrape(port))
                result.burst.push_back(answer->first);
            else
                ++result.failures;
        }
    // The relay goes first, while its recorders are still there. Both are waited for because the
    // next run uses the same addresses and port.
    relay.terminate();
    relay.waitForFinished(30000);
    sim.terminate();
    sim.waitForFinished(30000);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recorders = benchSetting("MORVEL_BENCH_RECORDERS", 64);
    // At least 2, or run() would have no time after the first minute to divide by.
    const int minutes = std::max(2, benchSetting("MORVEL_BENCH_MINUTES", 5));
    const QString bin = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QString simProgram = bin + "/sim/morvel-sim", relayProgram = bin + "/relay/morvel-relay";
    if (!QFile::exists(simProgram) || !QFile::exists(relayProgram)) {
        std::fprintf(stderr, "health_bench: build morvel-sim and morvel-relay first\n");
        return 1;
    }
    std::printf("%d recorders x 3 channels x 100 Hz into one relay, %d minutes without state of health, then %d with it\n",
                recorders, minutes, minutes);
    // Flushed because the next output is minutes away and would otherwise sit in the buffer when
    // stdout is a pipe or file.
    std::fflush(stdout);
    const Run without = run(simProgram, relayProgram, recorders, minutes, false);
    std::printf("without: processor %.2f %% of one core, resident %ld KiB (%ld KiB at minute 1)\n", without.share * 100,
                without.residentKb, without.residentKbAtOneMinute);
    std::fflush(stdout);
    const Run with = run(simProgram, relayProgram, recorders, minutes, true);
    std::printf("with:    processor %.2f %% of one core, resident %ld KiB (%ld KiB at minute 1), /metrics %zu bytes\n",
                with.share * 100, with.residentKb, with.residentKbAtOneMinute, with.metricsBytes);
    // The difference is in percentage points of one core: shares of 0.050 and 0.062 print as 1.20.
    std::printf("\nstate of health and scrapes add %.2f %% of one core (target under 2 %%) and %ld KiB (target under 1024 KiB)\n",
                (with.share - without.share) * 100, with.residentKb - without.residentKb);
    std::printf("/metrics every 5 s: median %.2f ms, 99th percentile %.2f ms over %zu scrapes\n", percentile(with.scrapes, 0.5),
                percentile(with.scrapes, 0.99), with.scrapes.size());
    std::printf("/metrics 1000 times in a row: median %.2f ms, 99th percentile %.2f ms (target 99th percentile under 20 ms)\n",
                percentile(with.burst, 0.5), percentile(with.burst, 0.99));
    std::printf("%d failed scrapes\n", with.failures);
    return 0;
}
