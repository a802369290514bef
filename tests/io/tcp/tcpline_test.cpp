#include "io/mmxp/mmxpparser.h"
#include "io/tcp/tcplineservice.h"
#include "support/eventlog.h"
#include "recordermodel.h"
#include "simserver.h"
#include "support/logcapture.h"

#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The answer to this request is recognised by the same type, 63, and the same first payload byte,
// 4.
const MmxpPacket kIdRequest(63, bytesOf({4, 0, 0, 0}));

// What the service and one line report, from the I/O thread.
class LineEvents {
public:
    // The handlers capture this object, so it must outlive the signals' use of it.
    void watch(TcpLineService& service) {
        service.connectedSignal.connect([this](const TcpLine::Ptr&) { ++connected; });
        service.connectFailedSignal.connect([this](const QString&, const QString&) { ++failed; });
        service.connectionLostSignal.connect([this](const QString&) { ++lost; });
        service.reconnectedSignal.connect([this](const QString&) { ++restored; });
    }
    void watch(TcpLine& line) {
        line.lineError.connect([this] { ++lineErrors; });
        line.setReadCallback([this](const QString&, const std::span<const std::byte>& data) {
            std::lock_guard lock(mutex);
            // The parser collects bytes across reads, so a frame may arrive in pieces; the lock is
            // needed because the test thread empties the parser.
            parser.feed(data);
            ++reads;
        });
        line.setWriteCallback([this](const QString&) { ++writes; });
    }
    // Answers received so far.
    std::vector<MmxpPacket> packets() {
        // Moves finished packets into the running list and returns a copy of the whole list, so
        // callers compare its size with an earlier count.
        std::lock_guard lock(mutex);
        while (parser.packetCount() > 0) {
            received.push_back(parser.frontPacket());
            parser.popPacket();
        }
        return received;
    }

    std::atomic<int> connected{0}, failed{0}, lost{0}, restored{0}, lineErrors{0}, reads{0}, writes{0};

private:
    std::mutex mutex;
    MmxpParser parser;
    std::vector<MmxpPacket> received;
};

class TcpLineTest : public testing::Test {
protected:
    void SetUp() override {
        sim.start();
        // Handlers are attached before the service starts, so no early signal is missed.
        events.watch(service);
        service.start();
    }

    QString address() const { return QString("tcp://127.0.0.1:%1").arg(sim.port()); }

    TcpLine::Ptr connectedLine() {
        auto line = service.open(address());
        EXPECT_TRUE(line);
        events.watch(*line);
        // Client and server notice the connection on different threads, so both must agree before
        // a test drops or counts connections. The exact counts suit the first connection of a
        // test.
        EXPECT_TRUE(waitUntil([&] { return events.connected == 1 && sim.openConnectionCount() == 1; }));
        return line;
    }

    // Needs a read already pending on the line, since the answer is collected through the read
    // callback. The frame stays in scope until the answer has come.
    void exchangeIdentification(TcpLine& line, size_t answersBefore) {
        const byte_array frame = kIdRequest.serialize();
        line.startWrite(frame);
        ASSERT_TRUE(waitUntil([&] { return events.packets().size() > answersBefore; }));
        const MmxpPacket answer = events.packets().back();
        EXPECT_EQ(answer.type(), 63);
        EXPECT_EQ(answer.payload().at(0), std::byte{4});
    }

    LogCapture log;
    // Port 0 lets the system choose a free port, which is why the address is built from the port
    // the simulator reports.
    SimServer sim{std::make_shared<RecorderModel>(), "127.0.0.1", 0};
    LineEvents events;
    // Short delays of 20 to 50 ms keep the reconnect tests quick. Being declared after the events
    // and the simulator, the service is destroyed before them.
    TcpLineService service{ReconnectTiming{20ms, 50ms, 60s}};
    std::array<std::byte, 1024> unusedBuffer{};
};

TEST_F(TcpLineTest, ConnectsAndExchangesFrames) {
    auto line = connectedLine();
    EXPECT_EQ(line->id(), address());

    line->startRead(unusedBuffer);
    EXPECT_TRUE(line->isReadPending());
    exchangeIdentification(*line, 0);
    EXPECT_TRUE(waitUntil([&] { return events.writes == 1; }));
    EXPECT_FALSE(line->isWritePending());
    // The answer can be seen before the read is marked finished, so this is polled, whereas the
    // write flag is already clear once the write callback has counted.
    EXPECT_TRUE(waitUntil([&] { return !line->isReadPending(); }));
}

TEST_F(TcpLineTest, SecondReadWhilePendingIsRefused) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    line->startRead(unusedBuffer);
    EXPECT_EQ(log.count(el::Level::Warning, "TCP started reading when read is pending"), 1);
}

TEST_F(TcpLineTest, FirstConnectToAClosedPortFails) {
    sim.stopListening();
    auto line = service.open(address());
    // A refused connection still yields a line; the failure arrives later through the signal.
    ASSERT_TRUE(line);
    ASSERT_TRUE(waitUntil([&] { return events.failed == 1; }));
    EXPECT_EQ(events.connected, 0);
    EXPECT_TRUE(log.contains(el::Level::Warning, "TCP Connection error: "));
}

// A host that never answers the connect (here a listener whose queue is full, which drops the
// handshake) fails the first connect after the connect time-out, not after the kernel's minutes.
TEST(TcpLineConnect, AConnectThatIsNeverAnsweredFailsAfterTheConnectTimeout) {
    LogCapture log;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    const uint16_t port = ntohs(bound.sin_port);
    // Fill the listener's queue: it is never accepted from.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&bound), sizeof bound);
    }
    std::this_thread::sleep_for(100ms);

    TcpLinkTiming timing;
    timing.connectTimeout = 500ms;
    TcpLineService service(ReconnectTiming(), timing);
    EventLog failures;
    service.connectFailedSignal.connect([&failures](const QString&, const QString& reason) { failures.add(reason.toStdString()); });
    service.start();
    const auto started = std::chrono::steady_clock::now();
    auto line = service.open(QString("tcp://127.0.0.1:%1").arg(port));
    ASSERT_TRUE(failures.waitForCount(1, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(failures.events()[0], "Connection timed out");
    service.stop();
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(TcpLineTest, LostConnectionIsRetriedQuietlyAndRestored) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    sim.stopListening();
    sim.dropConnections();

    // The service hears the line's error before the test's own slot does: wait for both.
    ASSERT_TRUE(waitUntil([&] { return events.lost == 1 && events.lineErrors >= 1; }));
    EXPECT_EQ(events.lineErrors, 1);
    EXPECT_TRUE(line->isLost());
    ASSERT_TRUE(waitUntil([&] { return service.reconnectAttemptCount() >= 4; }));
    // Refused attempts: one record for the run, and the loss reported once.
    EXPECT_EQ(log.count(el::Level::Warning, "TCP Connection error: "), 1);
    EXPECT_EQ(events.lost, 1);
    EXPECT_EQ(events.restored, 0);

    // A read started while lost waits for the connection instead of failing at once.
    const int readErrors = log.count(el::Level::Warning, "TCP read error: ");
    line->startRead(unusedBuffer);
    EXPECT_TRUE(line->isReadPending());

    sim.startListening();
    ASSERT_TRUE(waitUntil([&] { return events.restored == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !line->isLost(); }));
    exchangeIdentification(*line, 0);
    EXPECT_EQ(log.count(el::Level::Warning, "TCP read error: "), readErrors);
    EXPECT_EQ(sim.acceptedCount(), 2);
}

TEST_F(TcpLineTest, LineIsLostAgainAfterARestoration) {
    auto line = connectedLine();
    ASSERT_TRUE(waitUntil([&] { return sim.openConnectionCount() == 1; }));
    line->startRead(unusedBuffer);
    sim.dropConnections();
    // The server must also hold the new connection, or the second drop would find nothing to
    // close.
    ASSERT_TRUE(waitUntil([&] { return events.restored == 1 && sim.openConnectionCount() == 1; }));
    line->startRead(unusedBuffer);
    sim.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return events.restored == 2; }));
    EXPECT_EQ(events.lost, 2);
    EXPECT_EQ(events.lineErrors, 2);
}

TEST_F(TcpLineTest, CancelledReadReportsTheErrorOnce) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    line->cancelRead();
    // The pending flag clears within the cancel call, while the error is reported later and has to
    // be waited for.
    EXPECT_FALSE(line->isReadPending());
    ASSERT_TRUE(log.waitFor(el::Level::Warning, "TCP read error: "));
    EXPECT_TRUE(waitUntil([&] { return events.lineErrors == 1; }));
}

TEST_F(TcpLineTest, DisposedLineIsNotReconnected) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    service.dispose(line);
    EXPECT_TRUE(log.contains(el::Level::Warning, "Closing TCP line: " + address().toStdString()));
    sim.dropConnections();
    // The test still holds the line, so its pending read fails and reports a line error, but a
    // disposed line is neither declared lost nor retried.
    ASSERT_TRUE(waitUntil([&] { return events.lineErrors == 1; }));
    std::this_thread::sleep_for(200ms); // several back-off periods
    EXPECT_EQ(events.lost, 0);
    EXPECT_EQ(service.reconnectAttemptCount(), 0u);
    EXPECT_EQ(sim.acceptedCount(), 1);
}

TEST_F(TcpLineTest, DisposingALineWhileItReconnectsEndsTheAttempts) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    sim.stopListening();
    sim.dropConnections();
    ASSERT_TRUE(waitUntil([&] { return service.reconnectAttemptCount() >= 2; }));
    service.dispose(line);
    // Taken right after disposal, so one further attempt would make the later comparison fail.
    const auto attempts = service.reconnectAttemptCount();
    // With the listener back, a leftover attempt would connect and show up as a restoration or a
    // second accepted connection.
    sim.startListening();
    std::this_thread::sleep_for(200ms); // several back-off periods
    EXPECT_EQ(service.reconnectAttemptCount(), attempts);
    EXPECT_EQ(events.restored, 0);
    EXPECT_EQ(sim.acceptedCount(), 1);
}

TEST_F(TcpLineTest, ReleasedLineWithAReadPendingDeliversNothing) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    // Gives up the test's reference while the read is outstanding; the drop that follows must not
    // reach the callbacks.
    line.reset();
    sim.dropConnections();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events.reads, 0);
    EXPECT_EQ(events.lineErrors, 0);
}

TEST_F(TcpLineTest, DestroyingALineDoesNotWaitForAStoppedIoThread) {
    auto line = connectedLine();
    line->startRead(unusedBuffer);
    const byte_array frame = kIdRequest.serialize();
    service.stop();
    // Started after the I/O thread has stopped, so both a read and a write are outstanding when
    // the line is destroyed.
    line->startWrite(frame);
    // The line moves into the task, which destroys it on another thread so that the wait can be
    // limited to five seconds.
    auto destroyed = std::async(std::launch::async, [l = std::move(line)]() mutable { l.reset(); });
    EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
}

TEST(TcpLineLifetime, LineOutlivesItsService) {
    SimServer sim{std::make_shared<RecorderModel>(), "127.0.0.1", 0};
    sim.start();
    // Declared outside the inner block so that the service is destroyed first and the line is
    // released afterwards.
    TcpLine::Ptr line;
    {
        TcpLineService service;
        std::atomic<int> connected{0};
        service.connectedSignal.connect([&](const TcpLine::Ptr&) { ++connected; });
        service.start();
        line = service.open(QString("tcp://127.0.0.1:%1").arg(sim.port()));
        ASSERT_TRUE(waitUntil([&] { return connected == 1; }));
        std::array<std::byte, 16> buffer{};
        line->startRead(buffer);
    }
    line.reset();
}

} // namespace
