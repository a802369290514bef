// The relay's SeedLink server under a network's load: simulated recorders (12 channels at 1000 Hz
// each) followed by the relay's core in this process, its archive feeding the SeedLink server, and
// clients that each take every station over version 4 as slinktool does. Prints the packets
// delivered per second, the relay's processor time (this process without the clients' threads) as
// a share of one core, and the latency from a record's arrival at the relay (the archive's record
// listener) to its delivery to a client, median and 99th percentile, each beside its target.
//
// With MORVEL_BENCH_WINDOWS=N the ring is first filled to the full (a station of its own, a record a
// second over the days before), and every 5 s N clients at once ask a 10 s time window of it
// (version 4 dial-up); it prints how long they took, and the real-time clients' latency with its
// largest value: a window must not hold the others up.
//
// With MORVEL_BENCH_TLS_CLIENTS=N, N more clients take every station over the server's TLS port
// (a certificate made with openssl for the run) beside the plain ones; each kind's latency is
// printed apart, and the relay's processor time covers both.
//
//   MORVEL_BENCH_RECORDERS=64 MORVEL_BENCH_CLIENTS=20 MORVEL_BENCH_SECONDS=120 build/bench/seedlink_bench
//   MORVEL_BENCH_RECORDERS=4 MORVEL_BENCH_CLIENTS=2 MORVEL_BENCH_SECONDS=20 build/bench/seedlink_bench   # smoke
//   MORVEL_BENCH_RECORDERS=16 MORVEL_BENCH_CLIENTS=20 MORVEL_BENCH_WINDOWS=5 MORVEL_BENCH_SECONDS=60 build/bench/seedlink_bench
//   MORVEL_BENCH_RECORDERS=64 MORVEL_BENCH_CLIENTS=10 MORVEL_BENCH_TLS_CLIENTS=10 MORVEL_BENCH_SECONDS=120 build/bench/seedlink_bench
#include "benchsettings.h"
#include "dataformats/miniseedrecordheader.h"
#include "relay/relay.h"
#include "seedlink/packetstore.h"
#include "seedlink/seedlinkserver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <mutex>
#include <array>
#include <sys/resource.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The key is made of the header alone, so the relay's listener and a client reach the same key for
// the same record without sharing a sequence number. Two records with the same stream and start
// time share one key.
std::string keyOf(const MiniseedRecordHeader& header) {
    return header.streamId() + " " + boost::posix_time::to_iso_string(header.start);
}

// When each record reached the relay's listener.
class Arrivals {
public:
    // The clock is read before the lock is taken, so a wait for the mutex counts as latency and
    // does not move the arrival later. emplace leaves an existing entry alone: for a repeated key
    // the first arrival stands.
    void note(const MiniseedRecordHeader& header) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        times_.emplace(keyOf(header), now);
    }
    // The time is returned by value, so nothing refers into the map once the lock is released and
    // the relay may go on inserting. A key that was never noted gives nullopt.
    std::optional<Clock::time_point> find(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto found = times_.find(key);
        return found == times_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    // Mutable because find() is const and still has to lock.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> times_;
};

// Works for the whole process's clock as well as for a single thread's: 2 s and 500000000 ns give
// 2.5.
double processorSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A client taking every station, as "slinktool -S '*'" does; its latencies and processor time.
struct Client {
    std::vector<double> latenciesMs;
    std::atomic<uint64_t> packets{0};
    std::string error;
    bool tls = false;

    void run(uint16_t port, const Arrivals& arrivals, const std::atomic<bool>& stop, Clock::time_point measureFrom) {
        namespace asio = boost::asio;
        try {
            asio::io_context io;
            asio::ip::tcp::socket plain(io);
            plain.connect({asio::ip::make_address("127.0.0.1"), port});
            if (!tls)
                return take(plain, arrivals, stop, measureFrom);
            // The client trusts any certificate: what is measured is the server's side.
            asio::ssl::context context(asio::ssl::context::tls_client);
            asio::ssl::stream<asio::ip::tcp::socket> secure(std::move(plain), context);
            secure.handshake(asio::ssl::stream_base::client);
            take(secure, arrivals, stop, measureFrom);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }

    template <class Stream>
    void take(Stream& socket, const Arrivals& arrivals, const std::atomic<bool>& stop, Clock::time_point measureFrom) {
        namespace asio = boost::asio;
        try {
            const std::string hello = "SLPROTO 4.0\r\nUSERAGENT seedlink_bench/1\r\nSTATION *\r\nEND\r\n";
            asio::write(socket, asio::buffer(hello));
            std::array<char, 12> answers{};
            asio::read(socket, asio::buffer(answers)); // three OKs
            std::vector<char> buffer(17 + 255 + 512);
            while (!stop) {
                asio::read(socket, asio::buffer(buffer.data(), 17));
                const size_t idLength = uint8_t(buffer[16]);
                uint32_t length = 0;
                std::memcpy(&length, buffer.data() + 4, 4);
                asio::read(socket, asio::buffer(buffer.data() + 17, idLength + length));
                if (length != 512)
                    continue;
                const auto header = MiniseedRecordHeader::read(
                    std::span(reinterpret_cast<const std::byte*>(buffer.data() + 17 + idLength), 512));
                const auto now = Clock::now();
                ++packets;
                if (now < measureFrom)
                    continue;
                if (const auto arrived = arrivals.find(keyOf(header)))
                    latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - *arrived).count());
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
};

// The days before now, a 512-byte record a second, of a station no recorder has: the full ring a
// window is asked of (more seconds than any ring here has slots).
constexpr int64_t kFillSeconds = 30 * 86400;

boost::posix_time::ptime fillStart() {
    static const auto start = boost::posix_time::second_clock::universal_time() - boost::posix_time::seconds(kFillSeconds);
    return start;
}

void fillRing(PacketStore& store) {
    MiniseedRecordHeader header;
    header.network = "XX";
    header.station = "FILL";
    header.location = "00";
    header.channel = "HHZ";
    header.sampleCount = 100;
    header.sampleRate = 100.0;
    std::array<std::byte, 512> record{};
    for (uint64_t n = 0; n < store.capacity(); ++n) {
        header.start = fillStart() + boost::posix_time::seconds(int64_t(n));
        store.append(header, record);
    }
}

std::string isoTime(const boost::posix_time::ptime& time) {
    return boost::posix_time::to_iso_extended_string(time) + "Z";
}

// One client's time window of the filled station, as dial-up: the seconds until its END, and the
// packets it got.
double timeWindow(uint16_t port, int64_t fromSecond, size_t& packets) {
    namespace asio = boost::asio;
    const auto started = Clock::now();
    try {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        const std::string commands = "SLPROTO 4.0\r\nSTATION XX_FILL\r\nDATA ALL " +
                                     isoTime(fillStart() + boost::posix_time::seconds(fromSecond)) + " " +
                                     isoTime(fillStart() + boost::posix_time::seconds(fromSecond + 10)) + "\r\nENDFETCH\r\n";
        asio::write(socket, asio::buffer(commands));
        std::string received;
        std::array<char, 65536> buffer{};
        while (received.size() < 3 || received.compare(received.size() - 3, 3, "END") != 0) {
            const size_t n = socket.read_some(asio::buffer(buffer));
            received.append(buffer.data(), n);
        }
        packets = (received.size() - 3) / (17 + 7 + 512); // "SE2D" headers name XX_FILL
    } catch (const std::exception&) {
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int recorders = benchSetting("MORVEL_BENCH_RECORDERS", 64);
    const int clientCount = benchSetting("MORVEL_BENCH_CLIENTS", 20);
    const int seconds = benchSetting("MORVEL_BENCH_SECONDS", 120);
    const int windowClients = benchSetting("MORVEL_BENCH_WINDOWS", 0);
    const int tlsClients = benchSetting("MORVEL_BENCH_TLS_CLIENTS", 0);
    const int warmUp = std::min(30, seconds / 3);
    const QString simProgram =
        QFileInfo(QCoreApplication::applicationDirPath() + "/../sim/morvel-sim").canonicalFilePath();
    if (simProgram.isEmpty()) {
        std::fprintf(stderr, "seedlink_bench: build morvel-sim first\n");
        return 1;
    }
    QTemporaryDir dir;
    QProcess sim;
    sim.setStandardOutputFile(dir.filePath("sim.log"));
    sim.start(simProgram, {"--address", "127.0.3.1", "--port", "5513", "--count", QString::number(recorders), "--channels",
                           "HHZ,HHN,HHE,HNZ,HNN,HNE,BHZ,BHN,BHE,LHZ,LHN,LHE", "--rate", "1000", "--stored-minutes", "0"});
    if (!sim.waitForStarted(5000))
        return 1;
    QThread::sleep(1);

    RelayConfig::Overrides overrides;
    overrides.archive = dir.filePath("archive");
    overrides.state = dir.filePath("state");
    overrides.network = "XX";
    overrides.from = "current";
    for (int n = 0; n < recorders; ++n)
        overrides.addresses << QStringLiteral("tcp://127.0.3.%1:5513").arg(n + 1);
    const RelayConfig config = RelayConfig::load(std::nullopt, overrides);

    PacketStore::Options storeOptions;
    storeOptions.ringPath = dir.filePath("seedlink.ring").toStdString();
    storeOptions.ringBytes = uint64_t(256) << 20;
    PacketStore store(storeOptions);
    if (!store.open())
        return 1;
    if (windowClients > 0) {
        const auto filling = Clock::now();
        fillRing(store);
        std::printf("ring filled: %llu packets in %.1f s\n", static_cast<unsigned long long>(store.next()),
                    std::chrono::duration<double>(Clock::now() - filling).count());
    }
    SeedLinkServer::Options serverOptions;
    serverOptions.host = "127.0.0.1";
    serverOptions.port = 0;
    if (tlsClients > 0) {
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                  "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            std::fprintf(stderr, "seedlink_bench: openssl could not make a certificate\n");
            return 1;
        }
        serverOptions.tlsHost = "127.0.0.1";
        serverOptions.tlsPort = 0;
        serverOptions.tlsCertificate = dir.filePath("cert.pem").toStdString();
        serverOptions.tlsKey = dir.filePath("key.pem").toStdString();
    }
    SeedLinkServer server(store, SeedLinkServerInfo(), serverOptions);
    if (!server.start())
        return 1;
    Arrivals arrivals;
    Relay relay(config, RecorderFollower::Timing(), [&](const MiniseedRecordHeader& header, std::span<const std::byte> record) {
        arrivals.note(header);
        store.append(header, record);
    });

    std::printf("%d recorders x 12 channels x 1000 Hz through the relay to %d SeedLink clients (%d of them over TLS) for "
                "%d s (the first %d s not measured)\n",
                recorders, clientCount + tlsClients, tlsClients, seconds, warmUp);
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    const auto measureFrom = Clock::now() + std::chrono::seconds(warmUp);
    std::vector<Client> clients(static_cast<size_t>(clientCount + tlsClients));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i) {
        Client& client = clients[i];
        client.tls = i >= size_t(clientCount);
        threads.emplace_back([&] { client.run(client.tls ? server.tlsPort() : server.port(), arrivals, stop, measureFrom); });
    }
    relay.start();

    // The relay's share: this process's processor time less the clients' threads.
    auto relayCpu = [&] {
        double cpu = processorSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (auto& thread : threads) {
            clockid_t clock;
            if (pthread_getcpuclockid(thread.native_handle(), &clock) == 0)
                cpu -= processorSeconds(clock);
        }
        return cpu;
    };
    double cpuAtStart = 0;
    uint64_t packetsAtStart = 0;
    QTimer::singleShot(warmUp * 1000, [&] {
        cpuAtStart = relayCpu();
        for (const Client& client : clients)
            packetsAtStart += client.packets;
    });
    // Every 5 s after the warm-up, the windows at once, each of another part of the ring's newer
    // half (the relay's packets overwrite the oldest meanwhile).
    std::vector<double> windowSeconds;
    size_t windowPackets = 0;
    std::vector<std::thread> windowThreads;
    std::mutex windowMutex;
    QTimer windows;
    int round = 0;
    QObject::connect(&windows, &QTimer::timeout, [&] {
        if (Clock::now() < measureFrom)
            return;
        ++round;
        for (int i = 0; i < windowClients; ++i)
            windowThreads.emplace_back([&, from = int64_t(store.capacity() / 2 + (round * 7919 + i * 104729) % (store.capacity() / 2 - 100))] {
                size_t packets = 0;
                const double took = timeWindow(server.port(), from, packets);
                std::lock_guard lock(windowMutex);
                windowSeconds.push_back(took);
                windowPackets += packets;
            });
    });
    if (windowClients > 0)
        windows.start(5000);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    windows.stop();
    for (auto& thread : windowThreads)
        thread.join();
    const double cpuAtEnd = relayCpu();
    uint64_t packets = 0;
    for (const Client& client : clients)
        packets += client.packets;

    stop = true;
    relay.stop();
    server.stop(); // ends the clients' reads
    for (auto& thread : threads)
        thread.join();
    sim.terminate();
    sim.waitForFinished(30000);

    std::vector<double> latencies;
    std::vector<double> kindLatencies[2]; // plain, TLS
    uint64_t kindPackets[2] = {0, 0};
    for (const Client& client : clients) {
        latencies.insert(latencies.end(), client.latenciesMs.begin(), client.latenciesMs.end());
        kindLatencies[client.tls].insert(kindLatencies[client.tls].end(), client.latenciesMs.begin(), client.latenciesMs.end());
        kindPackets[client.tls] += client.packets;
        // The server closes without TLS's close_notify when it stops.
        if (!client.error.empty() && client.error.find("End of file") == std::string::npos &&
            client.error.find("stream truncated") == std::string::npos)
            std::printf("client: %s\n", client.error.c_str());
    }
    const double measured = double(seconds - warmUp);
    const double relayShare = (cpuAtEnd - cpuAtStart) / measured;
    std::printf("packets delivered: %.0f per second to all clients together (%zu latencies measured)\n",
                double(packets - packetsAtStart) / measured, latencies.size());
    std::printf("relay processor time: %.1f %% of one core (target under 50 %%)\n", relayShare * 100.0);
    std::printf("latency from the relay's listener to a client: median %.1f ms, 99th percentile %.1f ms (target 99th "
                "percentile under 100 ms), largest %.1f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    if (tlsClients > 0) {
        std::printf("relay processor time per delivered packet: %.2f µs\n",
                    (cpuAtEnd - cpuAtStart) * 1e6 / double(std::max<uint64_t>(1, packets - packetsAtStart)));
        for (const bool tls : {false, true})
            std::printf("  %s clients: %llu packets in all, latency median %.1f ms, 99th percentile %.1f ms, largest %.1f ms\n",
                        tls ? "TLS  " : "plain", static_cast<unsigned long long>(kindPackets[tls]),
                        percentile(kindLatencies[tls], 0.5), percentile(kindLatencies[tls], 0.99),
                        percentile(kindLatencies[tls], 1.0));
    }
    if (windowClients > 0)
        std::printf("time windows: %zu (%d at once every 5 s, %zu packets in all), each answered in median %.3f s, longest "
                    "%.3f s\n",
                    windowSeconds.size(), windowClients, windowPackets, percentile(windowSeconds, 0.5),
                    percentile(windowSeconds, 1.0));
    return 0;
}
