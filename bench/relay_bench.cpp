// The relay under a network's load: many simulated recorders, each with 12 channels at 1000 Hz,
// into one morvel-relay process for minutes. Prints the relay's processor time as a share of one
// core, its resident memory every minute, and the lag from a record's last sample to its arrival
// in the archive (median and 99th percentile), each beside its target.
//
//   MORVEL_BENCH_RECORDERS=64 MORVEL_BENCH_MINUTES=10 build/bench/relay_bench
#include "benchsettings.h"
#include "dataformats/miniseedrecordheader.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Processor seconds (user + system) and resident kilobytes of a process.
struct Usage {
    // Both figures stay 0 when the process's /proc files cannot be opened, for instance once it
    // has ended.
    double cpuSeconds = 0;
    long residentKb = 0;
};

Usage usageOf(qint64 pid) {
    Usage usage;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // split starts after the last ')' and the space behind it; index 0 is then the state.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields from the state on: utime is the 12th, stime the 13th.
        if (fields.size() > 12)
            usage.cpuSeconds = double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                usage.residentKb = line.mid(6).trimmed().split(' ').first().toLong();
    // A line such as "VmRSS: 20480 kB" has given 20480 here.
    return usage;
}

// Reads what each day file gained since the last look and gives every new record's lag: now less
// the time after its last sample.
class ArchiveWatcher {
public:
    explicit ArchiveWatcher(QString root) : root_(std::move(root)) {}

    // Appends to the caller's list, in seconds. The time is taken once, before the files are
    // walked, so all records found in one look are measured against the same moment.
    void look(std::vector<double>& lags) {
        const auto now = boost::posix_time::microsec_clock::universal_time();
        QDirIterator it(root_, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // A path met for the first time starts at offset 0; the reference lets the advance
            // below persist until the next look.
            qint64& seen = offsets_[path];
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.size() - seen < qint64(MiniseedRecordHeader::kRecordLength))
                continue;
            file.seek(seen);
            // Takes whole records only: with 1024 bytes seen and 2100 in the file, 1076 / 512 *
            // 512 = 1024 are read, and the 52 bytes of a half-written record wait for a later
            // look.
            const QByteArray fresh = file.read((file.size() - seen) / 512 * 512);
            seen += fresh.size();
            for (qint64 at = 0; at + 512 <= fresh.size(); at += 512) {
                const auto* bytes = reinterpret_cast<const std::byte*>(fresh.constData() + at);
                try {
                    const auto header = MiniseedRecordHeader::read(std::span(bytes, 512));
                    lags.push_back(double((now - header.end()).total_microseconds()) / 1e6);
                } catch (...) {
                    // The offset has already moved past this record, so it is counted once and not
                    // tried again.
                    ++unreadable_;
                }
            }
        }
    }
    int unreadable() const { return unreadable_; }

private:
    QString root_;
    std::map<QString, qint64> offsets_;
    int unreadable_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recorders = benchSetting("MORVEL_BENCH_RECORDERS", 64);
    const int minutes = benchSetting("MORVEL_BENCH_MINUTES", 10);
    // From build/bench this gives build, where the simulator and the relay have their own
    // directories.
    const QString bin = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QString simProgram = bin + "/sim/morvel-sim", relayProgram = bin + "/relay/morvel-relay";
    if (!QFile::exists(simProgram) || !QFile::exists(relayProgram)) {
        std::fprintf(stderr, "relay_bench: build morvel-sim and morvel-relay first\n");
        return 1;
    }
    // Declared before both processes, so it is destroyed after them, and the logs, archive and
    // state go with it.
    QTemporaryDir dir;
    // The relay's addresses below count up from this one in the last octet, so the two must change
    // together.
    const QString firstHost = "127.0.1.1";
    QProcess sim;
    // No event loop runs here to empty a pipe, and a full one would block the simulator.
    sim.setStandardOutputFile(dir.filePath("sim.log"));
    sim.start(simProgram, {"--address", firstHost, "--port", "5513", "--count", QString::number(recorders), "--channels",
                           "HHZ,HHN,HHE,HNZ,HNN,HNE,BHZ,BHN,BHE,LHZ,LHN,LHE", "--rate", "1000", "--stored-minutes", "0"});
    if (!sim.waitForStarted(5000))
        return 1;
    // A started process need not be listening yet.
    QThread::sleep(1);
    QStringList arguments{"--archive", dir.filePath("archive"), "--state", dir.filePath("state"), "--network", "XX",
                          "--from", "current"};
    for (int n = 0; n < recorders; ++n)
        arguments << QStringLiteral("tcp://127.0.1.%1:5513").arg(n + 1);
    QProcess relay;
    relay.setWorkingDirectory(dir.path());
    relay.setStandardErrorFile(dir.filePath("relay.log"));
    relay.start(relayProgram, arguments);
    if (!relay.waitForStarted(5000))
        return 1;
    std::printf("%d recorders x 12 channels x 1000 Hz into one relay for %d minutes\n", recorders, minutes);
    std::fflush(stdout);

    ArchiveWatcher watcher(dir.filePath("archive"));
    std::vector<double> lags, steadyLags;
    std::vector<long> residentKb;
    const auto start = Clock::now();
    Usage atOneMinute;
    for (int minute = 1; minute <= minutes; ++minute) {
        // Counted from the common start, so a slow look does not push later minutes back.
        const auto end = start + std::chrono::minutes(minute);
        // The first minute has to be watched too: it moves the offsets on, or its records would
        // enter the steady figures with lags of up to a minute.
        while (Clock::now() < end) {
            // The first minute is the start-up: connections, identification, the first records.
            watcher.look(minute == 1 ? lags : steadyLags);
            // A record can wait this long to be noticed, which adds up to about 0.1 s to its lag.
            QThread::msleep(100);
        }
        const Usage usage = usageOf(relay.processId());
        if (minute == 1)
            atOneMinute = usage;
        residentKb.push_back(usage.residentKb);
        std::printf("minute %2d: resident %6ld KiB, processor %.1f s so far, %zu records seen\n", minute, usage.residentKb,
                    usage.cpuSeconds, lags.size() + steadyLags.size());
        std::fflush(stdout);
    }
    // Read before the relay is stopped, as its /proc entry goes with it.
    const Usage last = usageOf(relay.processId());
    relay.terminate();
    relay.waitForFinished(30000);
    sim.terminate();
    sim.waitForFinished(30000);

    // With 10 minutes, 12 s used at minute 1 and 120 s at the end: 108 / 540 = 0.2, or 20 %. A run
    // of one minute has no steady part and gives 0.
    const double share = minutes > 1 ? (last.cpuSeconds - atOneMinute.cpuSeconds) / (60.0 * (minutes - 1)) : 0.0;
    const long firstKb = residentKb.size() > 1 ? residentKb[1] : residentKb.front();
    // The search begins at the same sample as firstKb, so the growth printed is never negative:
    // 20480 to 21504 KiB is +5.0 %.
    const long maxKb = *std::max_element(residentKb.begin() + (residentKb.size() > 1 ? 1 : 0), residentKb.end());
    std::printf("\nprocessor time after the first minute: %.1f %% of one core (target under 25 %%)\n", share * 100.0);
    std::printf("resident memory: %ld KiB at minute 2, at most %ld KiB after it (%+.1f %%; target flat)\n", firstKb, maxKb,
                100.0 * double(maxKb - firstKb) / double(firstKb));
    std::printf("lag from a record's last sample to the archive, after the first minute: median %.2f s, 99th percentile "
                "%.2f s over %zu records (target 99th percentile under 2 s)\n",
                percentile(steadyLags, 0.5), percentile(steadyLags, 0.99), steadyLags.size());
    std::printf("relay exit status %d, %d unreadable records\n", relay.exitCode(), watcher.unreadable());
    // Missed targets show only in the printed figures; status 1 is kept for programs that are
    // absent or do not start.
    return 0;
}
