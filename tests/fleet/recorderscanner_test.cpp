// The scanner against simulated recorders on loopback addresses of their own, on the recorders'
// port: what it finds, what it passes over, and that it contacts only the hosts it was given.
#include "fleet/addressrange.h"
#include "fleet/recorderscanner.h"
#include "io/mmxp/mmxpprotocol.h"
#include "simserver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "recorderscanner_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

std::unique_ptr<SimServer> recorderAt(const std::string& host, uint32_t type, uint32_t serial, const QString& name) {
    RecorderIdentity identity;
    identity.typeCode = type;
    identity.serialNumber = serial;
    identity.name = name;
    auto server = std::make_unique<SimServer>(std::make_shared<RecorderModel>(identity), host, 5513);
    server->start();
    return server;
}

// Accepts connections and never says a word: a host that is up but is no recorder.
class MuteListener {
public:
    explicit MuteListener(const std::string& host)
        : acceptor_(io_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host), 5513)) {
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~MuteListener() {
        io_.stop();
        thread_.join();
    }

private:
    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, boost::asio::ip::tcp::socket socket) {
            if (!error)
                held_.push_back(std::move(socket));
            accept();
        });
    }
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<boost::asio::ip::tcp::socket> held_;
    std::thread thread_;
};

struct ScanResult {
    std::map<QString, RecorderScanner::Found> found;
    int answered = -1;
    int total = -1;
    int lastDone = 0;
};

// Runs the scan to its end (or gives up after a generous limit).
ScanResult scan(RecorderScanner& scanner, const QVector<quint32>& hosts, const std::function<void()>& onFirstProgress = {}) {
    ScanResult result;
    QEventLoop loop;
    QObject::connect(&scanner, &RecorderScanner::found, &loop, [&](const RecorderScanner::Found& f) { result.found[f.address] = f; });
    QObject::connect(&scanner, &RecorderScanner::progress, &loop, [&](int done, int) {
        if (result.lastDone == 0 && onFirstProgress)
            onFirstProgress();
        result.lastDone = done;
    });
    QObject::connect(&scanner, &RecorderScanner::finished, &loop, [&](int answered, int total) {
        result.answered = answered;
        result.total = total;
        loop.quit();
    });
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    scanner.start(hosts);
    loop.exec();
    return result;
}

TEST(RecorderScanner, FindsExactlyTheRecordersOfTheRangeAndTouchesNothingElse) {
    application();
    auto morvel8 = recorderAt("127.0.35.2", 202, 0x00A10002, "BENCH-2");
    auto morvel8l = recorderAt("127.0.35.5", 210, 0x00A10005, "BENCH-5");
    auto morvel18 = recorderAt("127.0.35.9", 18, 0x00A10009, "BENCH-9");
    // Up, but silent on identification; up, but no recorder at all.
    auto silent = recorderAt("127.0.35.11", 202, 0x00A1000B, "SILENT");
    silent->faults().add(FaultPlan::Kind::Silent, mmxp::command::kIdentification);
    MuteListener mute("127.0.35.12");
    // A recorder just outside what is typed.
    auto outside = recorderAt("127.0.35.17", 202, 0x00A10011, "OUTSIDE");

    RecorderScanner scanner({.port = 5513, .concurrency = 4, .timeout = 1500ms});
    const ScanResult result = scan(scanner, AddressRange::parse("127.0.35.0/28"));

    EXPECT_EQ(result.total, 14);
    EXPECT_EQ(result.answered, 3);
    EXPECT_EQ(result.lastDone, 14);
    ASSERT_EQ(result.found.size(), 3u);
    const struct {
        const char* address;
        uint32_t type;
        uint32_t serial;
        const char* name;
        const char* model;
    } expected[] = {
        {"tcp://127.0.35.2:5513", 202, 0x00A10002, "BENCH-2", "Morvel-8"},
        {"tcp://127.0.35.5:5513", 210, 0x00A10005, "BENCH-5", "Morvel-8L"},
        {"tcp://127.0.35.9:5513", 18, 0x00A10009, "BENCH-9", "Morvel-18"},
    };
    for (const auto& e : expected) {
        ASSERT_TRUE(result.found.count(e.address)) << e.address;
        const RecorderScanner::Found& f = result.found.at(e.address);
        EXPECT_EQ(f.typeCode, e.type);
        EXPECT_EQ(f.serial, e.serial);
        EXPECT_EQ(f.name, e.name);
        EXPECT_EQ(f.model, e.model);
        EXPECT_EQ(f.versionTag, "sim-3.7");
    }
    EXPECT_EQ(outside->acceptedCount(), 0);
    // Every connection is closed again: a scan leaves no line open on a recorder.
    for (SimServer* server : {morvel8.get(), morvel8l.get(), morvel18.get(), silent.get()}) {
        for (int i = 0; i < 200 && server->openConnectionCount() > 0; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(server->openConnectionCount(), 0) << server->address();
    }
}

TEST(RecorderScanner, CancelEndsTheScanWithoutContactingTheRest) {
    application();
    std::vector<std::unique_ptr<MuteListener>> mutes;
    for (int host = 1; host <= 4; ++host)
        mutes.push_back(std::make_unique<MuteListener>("127.0.36." + std::to_string(host)));
    auto last = recorderAt("127.0.36.200", 202, 0x00A200C8, "LAST");

    RecorderScanner scanner({.port = 5513, .concurrency = 2, .timeout = 30s});
    // The mute hosts would hold the scan for 30 s each; the cancel comes as the first probe ends,
    // or, with none ending, after a moment.
    QTimer::singleShot(300ms, &scanner, &RecorderScanner::cancel);
    const ScanResult result = scan(scanner, AddressRange::parse("127.0.36.1-127.0.36.200"));

    EXPECT_EQ(result.answered, 0);
    EXPECT_EQ(result.total, 200);
    EXPECT_LT(result.lastDone, 200);
    EXPECT_FALSE(scanner.running());
    EXPECT_EQ(last->acceptedCount(), 0);
}

TEST(RecorderScanner, AnEmptyListEndsAtOnce) {
    application();
    RecorderScanner scanner;
    const ScanResult result = scan(scanner, {});
    EXPECT_EQ(result.answered, 0);
    EXPECT_EQ(result.total, 0);
}

} // namespace
