// The relay's DataLink uplink under a network's load: the records of 64 recorders × 12 channels
// at 1000 Hz (made as the relay's encoder makes them, without a network) appended to an SDS
// archive in real time and announced to the uplink as the archive's listener does, the uplink
// writing them to a real ringserver with acknowledgements. Prints the uplink's processor time
// (this process without the thread that writes the archive) as a share of one core, then how
// fast a fresh uplink catches up with the whole archive, and its processor time per record.
//
//   RINGSERVER=build/ringserver/ringserver MORVEL_BENCH_RECORDERS=64 MORVEL_BENCH_SECONDS=60 build/bench/datalink_bench
#include "benchsettings.h"
#include "relay/channelrecordencoder.h"
#include "relay/datalink/datalinkuplink.h"
#include "relay/sdsarchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of all threads in this process. The ringserver child isn't in RUSAGE_SELF,
// so its work stays out of the figures. Only the difference of two calls is of use.
double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the calling thread alone, so both readings of a pair must be taken on the thread being
// measured. Time spent asleep adds nothing.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Listening on port 0 lets the system pick a port. The server closes on return, which frees the
// number for ringserver to bind.
uint16_t freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Made {
    MiniseedRecordHeader header;
    std::array<std::byte, 512> bytes;
    double due; // seconds after the start when it is whole
};

// Every channel's records over `seconds`, a random walk of noise, in the order they fill.
std::vector<Made> makeRecords(int recorders, int seconds, int64_t startSecond) {
    // The texts that main prints say 12 channels, so keep them in step with this list.
    static const char* channels[] = {"HHZ", "HHN", "HHE", "HNZ", "HNN", "HNE", "BHZ", "BHN", "BHE", "LHZ", "LHN", "LHE"};
    std::vector<Made> all;
    // The fixed seed repeats the same samples on each run, which keeps runs comparable.
    std::mt19937 random(45);
    std::normal_distribution<double> noise(0, 40);
    std::vector<int32_t> samples(1000);
    std::vector<ChannelRecordEncoder::Record> filled;
    for (int r = 0; r < recorders; ++r)
        for (const char* channel : channels) {
            char station[8];
            std::snprintf(station, sizeof station, "S%03d", r);
            // One encoder per channel, its walk starting from 0. Samples that don't yet fill a
            // record when the seconds run out are not part of the result.
            ChannelRecordEncoder encoder({"XX", station, "", channel}, 1000);
            double value = 0;
            for (int s = 0; s < seconds; ++s) {
                // The running value keeps its fraction; only the stored sample is cut to an
                // integer.
                for (int32_t& x : samples)
                    x = int32_t(value += noise(random));
                filled.clear();
                // The second argument is the index of the block's first sample: second 3 starts at
                // sample 3000.
                encoder.add(samples, uint64_t(s) * 1000, SampleTime{startSecond + s, 0}, filled);
                for (const auto& record : filled) {
                    // At 1000 Hz a sample index divided by 1000 is a time: an end of 2500 is due
                    // 2.5 s after the start.
                    Made made{MiniseedRecordHeader::read(record.bytes), record.bytes, double(record.end) / 1000.0};
                    all.push_back(made);
                }
            }
        }
    // Records were made channel by channel, but the writer walks them with a single index and
    // stops at the first one not yet due, so they must be in rising order of due time.
    std::sort(all.begin(), all.end(), [](const Made& a, const Made& b) { return a.due < b.due; });
    return all;
}

// Owns one ringserver process with its own directory, which must already exist. The constructor
// writes the configuration, starts the program and holds the caller until the DataLink port
// accepts a connection.
class Ring {
public:
    Ring(const QString& program, const QString& dir) : port_(freePort()) {
        QDir(dir).mkpath("ring");
        QFile conf(dir + "/ring.conf");
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("RingDirectory %1/ring\nRingSize 1G\nListenPort %2 SeedLink\nDataLinkPort %3\nAcceptIP 127.0.0.0/8\n")
                       .arg(dir)
                       .arg(freePort())
                       .arg(port_)
                       .toUtf8());
        // Closing flushes the buffered text, which has to be on disk before ringserver reads it.
        conf.close();
        process_.setStandardOutputFile(dir + "/ring.log");
        process_.setStandardErrorFile(dir + "/ring.log");
        process_.start(program, {dir + "/ring.conf"});
        process_.waitForStarted(5000);
        // A refused connection fails at once, so the pause spaces the tries: 200 of them take
        // about 10 s, or 30 s if each also waits its full 100 ms. After that the constructor
        // returns regardless.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            if (probe.waitForConnected(100))
                break;
            QThread::msleep(50);
        }
    }
    // The ring lies inside the temporary directory, so the server gets up to 20 s to end before
    // that directory is removed.
    ~Ring() {
        process_.terminate();
        process_.waitForFinished(20000);
    }
    uint16_t port() const { return port_; }

private:
    const uint16_t port_;
    QProcess process_;
};

// Both runs share the archive and state directories and differ in name and port.
DataLinkUplink::Options options(const QString& name, uint16_t port, const QTemporaryDir& dir) {
    DataLinkUplink::Options o;
    o.name = name;
    o.host = "127.0.0.1";
    o.port = port;
    o.archive = dir.filePath("archive");
    o.state = dir.filePath("state");
    return o;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recorders = benchSetting("MORVEL_BENCH_RECORDERS", 64);
    const int seconds = benchSetting("MORVEL_BENCH_SECONDS", 60);
    const QString ringserver = QString::fromLocal8Bit(qgetenv("RINGSERVER"));
    if (ringserver.isEmpty() || !QFile::exists(ringserver)) {
        std::fprintf(stderr, "datalink_bench: set RINGSERVER to ringserver (../shared/tools/ringserver/build.sh builds it)\n");
        return 1;
    }
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("state"));
    const int64_t startSecond = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Everything is encoded before any clock starts, so the encoder's cost is in neither
    // measurement.
    const std::vector<Made> records = makeRecords(recorders, seconds, startSecond);
    std::printf("%d recorders x 12 channels x 1000 Hz for %d s: %zu records (%.0f a second)\n", recorders, seconds, records.size(),
                records.size() / double(seconds));
    std::fflush(stdout);

    // Live: the archive grows in real time and the uplink follows it.
    const SdsArchive archive(dir.filePath("archive"));
    double liveSeconds = 0;
    uint64_t liveSent = 0;
    {
        QDir().mkpath(dir.filePath("live"));
        Ring ring(ringserver, dir.filePath("live"));
        DataLinkUplink uplink(options("live", ring.port(), dir));
        uplink.start();
        const ArchivedRecordListener listener = uplink.listener();
        // Descriptors stay open for the whole run, one per channel and day: 64 recorders need 768,
        // more if the run crosses midnight UTC.
        std::map<QString, int> files;
        // Set by the writer thread and read here after the join, so it needs no lock.
        double writerSeconds = 0;
        const double before = processSeconds();
        std::thread writer([&] {
            const double own = threadSeconds();
            const auto start = Clock::now();
            size_t next = 0;
            while (next < records.size()) {
                const double now = std::chrono::duration<double>(Clock::now() - start).count();
                // Takes all records that came due since the last wake. Time is measured from the
                // start rather than summed from sleeps, so a late wake makes a larger batch and
                // doesn't slow the pace.
                for (; next < records.size() && records[next].due <= now; ++next) {
                    const Made& made = records[next];
                    const QString dayFile = SdsArchive::dayFileOf(made.header);
                    auto it = files.find(dayFile);
                    if (it == files.end()) {
                        // O_CREAT makes the file but not its parent directories.
                        QDir().mkpath(QFileInfo(archive.absolutePath(dayFile)).path());
                        it = files.emplace(dayFile, ::open(archive.absolutePath(dayFile).toLocal8Bit().constData(),
                                                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)).first;
                    }
                    // A failed open left -1 in the map and ends here too, as the write then fails.
                    if (::write(it->second, made.bytes.data(), made.bytes.size()) != 512)
                        std::abort();
                    // Announced only once the bytes are in the file. The call runs on this thread,
                    // so its time counts as the writer's.
                    listener(made.header, made.bytes);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            writerSeconds = threadSeconds() - own;
        });
        writer.join();
        // The last records' acknowledgements.
        for (int i = 0; i < 300 && uplink.counters().sent < records.size(); ++i)
            QThread::msleep(100);
        // With 4.0 s for the process and 1.5 s for the writer, 2.5 s remain, printed as 4.2 % of a
        // core over 60 s.
        liveSeconds = processSeconds() - before - writerSeconds;
        liveSent = uplink.counters().sent;
        uplink.stop();
        for (const auto& [name, fd] : files)
            ::close(fd);
    }
    std::printf("live: %lu of %zu records acknowledged; the uplink's processor time %.2f s in %d s: %.1f %% of one core "
                "(target: under 10 %%)\n",
                (unsigned long)liveSent, records.size(), liveSeconds, seconds, 100.0 * liveSeconds / seconds);
    std::fflush(stdout);

    // Catch-up: a fresh uplink to an empty ring takes the whole archive.
    {
        // A directory of its own keeps this ringserver from opening the ring of the live run.
        QDir().mkpath(dir.filePath("catchup"));
        Ring ring(ringserver, dir.filePath("catchup"));
        DataLinkUplink uplink(options("catchup", ring.port(), dir));
        // Read before start(), unlike in the live run, so the cost of starting counts here. No
        // writer runs, so nothing is subtracted.
        const double before = processSeconds();
        const auto start = Clock::now();
        uplink.start();
        for (int i = 0; i < 6000 && uplink.counters().sent < records.size(); ++i)
            QThread::msleep(10);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = processSeconds() - before;
        // If the 60 s of polling ran out first, the rates below rest on the records acknowledged
        // by then.
        const uint64_t sent = uplink.counters().sent;
        uplink.stop();
        // For example, 30000 records made for 60 s are 500 a second; sent in 3 s they are 10000 a
        // second, 20 times real time. The max avoids dividing by zero when none was sent.
        std::printf("catch-up: %lu records in %.2f s (%.0f a second, %.1f times real time), %.1f µs of processor time a record\n",
                    (unsigned long)sent, wall, sent / wall, sent / wall / (records.size() / double(seconds)), 1e6 * cpu / std::max<uint64_t>(sent, 1));
    }
    return 0;
}
