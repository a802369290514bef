// The SeedLink server over loopback TCP, in this process, with packets from a test thread: many
// clients at once, the handshake time-out, a client that stops reading, and WebSocket's messages.
#include "seedlink/seedlinkserver.h"

#include "seedlinkrecords.h"
#include "support/logcapture.h"

#include <QJsonArray>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

PacketStore::Options inMemory(size_t memoryPackets) {
    PacketStore::Options options;
    options.memoryPackets = memoryPackets;
    return options;
}

struct Server {
    explicit Server(size_t memoryPackets = 1000, std::chrono::milliseconds timeout = 10s) : Server(inMemory(memoryPackets), timeout) {}
    Server(const PacketStore::Options& storeOptions, std::chrono::milliseconds timeout) {
        store = std::make_unique<PacketStore>(storeOptions);
        store->open();
        SeedLinkServer::Options options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.handshakeTimeout = timeout;
        // Every client here comes from 127.0.0.1.
        options.maxConnectionsPerAddress = 250;
        server = std::make_unique<SeedLinkServer>(*store, SeedLinkServerInfo(), options);
        server->start();
    }
    std::unique_ptr<PacketStore> store;
    std::unique_ptr<SeedLinkServer> server;
};

std::unique_ptr<QTcpSocket> connectTo(const Server& s) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost("127.0.0.1", s.server->port());
    return socket;
}

// Version 4 packets in `bytes` (INFO's included), whole ones only.
size_t countPackets(const QByteArray& bytes) {
    size_t count = 0;
    for (int at = 0; at + 17 <= bytes.size();) {
        const uint32_t length = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 | uint8_t(bytes[at + 6]) << 16 |
                                uint32_t(uint8_t(bytes[at + 7])) << 24;
        const int size = 17 + uint8_t(bytes[at + 16]) + int(length);
        if (at + size > bytes.size())
            break;
        ++count;
        at += size;
    }
    return count;
}

// Version 4 packets in `bytes`: each one's tag (what seedlinkrecords.h writes into a record), and
// "END" for dial-up's end; `used` says how far whole ones reach.
std::vector<std::string> packetTags(const QByteArray& bytes, int* used = nullptr) {
    std::vector<std::string> tags;
    int at = 0;
    while (at < bytes.size()) {
        if (bytes.mid(at, 3) == "END") {
            tags.push_back("END");
            at += 3;
            continue;
        }
        if (at + 17 > bytes.size())
            break;
        const uint32_t length = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 | uint8_t(bytes[at + 6]) << 16 |
                                uint32_t(uint8_t(bytes[at + 7])) << 24;
        const int idLength = uint8_t(bytes[at + 16]);
        if (at + 17 + idLength + int(length) > bytes.size())
            break;
        tags.push_back(bytes.mid(at + 17 + idLength + 64, 32).constData());
        at += 17 + idLength + int(length);
    }
    if (used)
        *used = at;
    return tags;
}

// A version 4 client on Qt's socket: commands out, whole packets' tags in.
struct Client {
    explicit Client(const Server& s, const QByteArray& commands) {
        socket.connectToHost("127.0.0.1", s.server->port());
        socket.write("SLPROTO 4.0\r\n" + commands);
    }
    // Reads until `count` packets more have come, or the time is out; their tags.
    std::vector<std::string> take(size_t count, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        std::vector<std::string> tags;
        while (tags.size() < count && timer.elapsed() < timeoutMs) {
            if (socket.bytesAvailable() == 0)
                socket.waitForReadyRead(50);
            buffer += socket.readAll();
            // The OKs first.
            while (buffer.startsWith("OK\r\n"))
                buffer.remove(0, 4);
            int used = 0;
            for (auto& tag : packetTags(buffer, &used))
                tags.push_back(std::move(tag));
            buffer.remove(0, used);
        }
        return tags;
    }
    QTcpSocket socket;
    QByteArray buffer;
};

} // namespace

class SeedLinkServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    // 200 clients connect at once; each gets its HELLO answered, and INFO CONNECTIONS counts them.
    void twoHundredClientsAtOnce() {
        Server s;
        QVERIFY(s.server->port() != 0);
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 200; ++i)
            clients.push_back(connectTo(s));
        for (auto& client : clients) {
            QVERIFY(client->waitForConnected(5000));
            client->write("HELLO\r\n");
        }
        for (auto& client : clients) {
            QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0 && client->peek(4096).count("\r\n") == 2, 10000);
            QVERIFY(client->readAll().startsWith("SeedLink v4.0 ("));
        }
        auto& asking = clients.front();
        asking->write("SLPROTO 4.0\r\nINFO CONNECTIONS\r\n");
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += asking->readAll(), countPackets(answer.mid(4)) == 1), 10000);
        QVERIFY(answer.startsWith("OK\r\nSEJI"));
        const auto json = QJsonDocument::fromJson(answer.mid(4 + 17)).object();
        QCOMPARE(json["connections"]["client"].toArray().size(), 200);
    }

    // A client that connects and says nothing is let go after the handshake time-out, with a log
    // record; one that finished its handshake stays however long it only reads.
    // A TLS handshake holds its client's slot only while it runs: one that never starts is let go
    // after the time-out, one that fails at once, and either way the slot is free again.
    void tlsHandshakesHoldTheirSlotOnlyUntilDone() {
        if (!QSslSocket::supportsSsl() || QStandardPaths::findExecutable("openssl").isEmpty())
            QSKIP("no TLS here: Qt's or openssl is missing");
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=localhost",
                                  "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(30000) && openssl.exitCode() == 0);
        PacketStore store(inMemory(100));
        store.open();
        SeedLinkServer::Options options;
        options.host = options.tlsHost = "127.0.0.1";
        options.port = options.tlsPort = 0;
        options.tlsCertificate = dir.filePath("cert.pem").toStdString();
        options.tlsKey = dir.filePath("key.pem").toStdString();
        options.handshakeTimeout = 300ms;
        options.maxConnectionsPerAddress = 1;
        SeedLinkServer server(store, SeedLinkServerInfo(), options);
        QVERIFY2(server.start(), server.error().c_str());

        const auto closedByTheServer = [&](const QByteArray& sent) {
            QTcpSocket raw;
            raw.connectToHost("127.0.0.1", server.tlsPort());
            if (!raw.waitForConnected(5000))
                return false;
            raw.write(sent);
            QElapsedTimer timer;
            timer.start();
            while (raw.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 5000)
                raw.waitForReadyRead(50);
            return raw.state() != QAbstractSocket::ConnectedState;
        };
        QVERIFY(closedByTheServer({}));                           // silent
        QVERIFY(closedByTheServer("GET / HTTP/1.0\r\n\r\n")); // no TLS

        const auto tlsClient = [&](QSslSocket& socket) {
            QSslConfiguration tls = socket.sslConfiguration();
            tls.setCaCertificates(QSslCertificate::fromPath(dir.filePath("cert.pem")));
            socket.setSslConfiguration(tls);
            socket.connectToHostEncrypted("127.0.0.1", server.tlsPort(), "localhost");
            return socket.waitForEncrypted(5000);
        };
        QSslSocket first;
        QVERIFY2(tlsClient(first), qPrintable(first.errorString()));
        first.write("HELLO\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine() || (first.waitForReadyRead(50) && first.canReadLine()), 5000);
        QVERIFY(first.readLine().startsWith("SeedLink v"));
        QSslSocket second; // the address's one slot is the first's
        QVERIFY(!tlsClient(second));
    }

    void silentClientIsClosedAfterTheTimeOut() {
        LogCapture log;
        Server s(1000, 300ms);
        QVERIFY(s.server->port() != 0);
        auto silent = connectTo(s);
        auto streaming = connectTo(s);
        QVERIFY(streaming->waitForConnected(5000));
        streaming->write("STATION * XX\r\nDATA\r\nEND\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(silent->state() == QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(log.waitFor(el::Level::Warning, "SeedLink: client 127.0.0.1"));
        QTest::qWait(600);
        QCOMPARE(streaming->state(), QAbstractSocket::ConnectedState);
        TestRecord("STA1", "HHZ", 0).appendTo(*s.store);
        QTRY_VERIFY_WITH_TIMEOUT(streaming->bytesAvailable() >= 8 + 520, 10000);
        QVERIFY(streaming->readAll().startsWith("OK\r\nOK\r\nSL000000"));
    }

    // One client stops reading while 60000 packets (more than its socket buffers and the store's
    // memory take) arrive: the appending thread never waits for it,
    // the reading client gets every packet, and the stalled one is let go once the store has moved
    // past it.
    void stalledReaderHoldsUpNobody() {
        LogCapture log;
        Server s(4096);
        QVERIFY(s.server->port() != 0);
        auto stalled = connectTo(s);
        auto reading = connectTo(s);
        for (auto* client : {stalled.get(), reading.get()}) {
            QVERIFY(client->waitForConnected(5000));
            client->write("SLPROTO 4.0\r\nSTATION XX_*\r\nEND\r\n");
        }
        // The answers come once all three commands are handled: both clients are streaming then.
        for (auto* client : {stalled.get(), reading.get()}) {
            QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() >= 8, 10000);
            QCOMPARE(client->read(8), QByteArray("OK\r\nOK\r\n"));
        }
        stalled->setReadBufferSize(1);
        constexpr int kPackets = 60000;
        std::atomic<bool> appended{false};
        std::jthread archiver([&] {
            for (int i = 0; i < kPackets; ++i) {
                TestRecord("STA1", "HHZ", i).appendTo(*s.store);
                // Pace the appends so that the reading client keeps up with the in-memory window.
                if (i % 16 == 15)
                    std::this_thread::sleep_for(1ms);
            }
            appended = true;
        });
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += reading->readAll(), countPackets(received) == kPackets), 60000);
        archiver.join();
        QVERIFY(appended);
        QVERIFY(log.waitFor(el::Level::Warning, "SeedLink: client 127.0.0.1"));
        bool fellBehind = false;
        for (const auto& message : log.messages(el::Level::Warning))
            fellBehind = fellBehind || message.find("fell behind the ring") != std::string::npos;
        QVERIFY(fellBehind);
    }

    // A recorder's clock a day ahead and back: a real-time client gets the records after the step
    // back at once, and so does one after a restart of the server on the same ring.
    void clockJumpAndBackKeepsPacketsFlowing() {
        constexpr int kDay = 86400;
        QTemporaryDir dir;
        PacketStore::Options ring;
        ring.ringPath = dir.filePath("seedlink.ring").toStdString();
        ring.markPath = dir.filePath("seedlink.next").toStdString();
        ring.ringBytes = 1000 * PacketRing::kSlotSize;
        {
            Server s(ring, 10s);
            QVERIFY(TestRecord("STA1", "HHZ", 0).appendTo(*s.store)); // the station is known
            Client live(s, "STATION XX_STA1\r\nEND\r\n");
            QVERIFY(live.socket.waitForConnected(5000));
            QTRY_VERIFY_WITH_TIMEOUT(live.socket.bytesAvailable() >= 8, 10000); // the OKs: streaming now
            for (int second : {1, kDay + 2, kDay + 3, 4, 5})
                QVERIFY(TestRecord("STA1", "HHZ", second).appendTo(*s.store));
            const auto tags = live.take(5);
            QCOMPARE(tags, (std::vector<std::string>{"STA1.HHZ.1", "STA1.HHZ.86402", "STA1.HHZ.86403", "STA1.HHZ.4", "STA1.HHZ.5"}));
        }
        Server s(ring, 10s);
        Client live(s, "STATION XX_STA1\r\nEND\r\n");
        QVERIFY(live.socket.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(live.socket.bytesAvailable() >= 8, 10000);
        QVERIFY(!TestRecord("STA1", "HHZ", 5).appendTo(*s.store)); // the replay after a crash
        QVERIFY(TestRecord("STA1", "HHZ", 6).appendTo(*s.store));
        QCOMPARE(live.take(1), (std::vector<std::string>{"STA1.HHZ.6"}));
    }

    // A client that finished its handshake and then reads nothing is let go once its write has made
    // no progress for the time-out, though the store still holds what it asked for; a reading
    // client gets everything meanwhile.
    void stalledWriterIsLetGo() {
        LogCapture log;
        Server s(inMemory(40000), 500ms);
        Client stalled(s, "STATION XX_*\r\nEND\r\n");
        Client reading(s, "STATION XX_*\r\nEND\r\n");
        for (Client* client : {&stalled, &reading}) {
            QVERIFY(client->socket.waitForConnected(5000));
            QTRY_VERIFY_WITH_TIMEOUT(client->socket.bytesAvailable() >= 8, 10000);
        }
        stalled.socket.setReadBufferSize(1);
        constexpr int kPackets = 30000; // 16 MB: more than both sockets' buffers take
        std::jthread archiver([&] {
            for (int i = 0; i < kPackets; ++i)
                TestRecord("STA1", "HHZ", i).appendTo(*s.store);
        });
        QCOMPARE(reading.take(kPackets, 60000).size(), size_t(kPackets));
        archiver.join();
        // Its socket reads nothing, so it sees no end either: the server's log says it.
        QVERIFY(log.waitFor(el::Level::Warning, "SeedLink: client 127.0.0.1", 20s));
        bool stalledReason = false;
        for (const auto& message : log.messages(el::Level::Warning))
            stalledReason = stalledReason || message.find("read nothing of what was sent for 500 ms") != std::string::npos;
        QVERIFY(stalledReason);
    }

    // Five version 4 windows at once on a full ring, asked with END: each gets its window's packets,
    // then END, while a real-time client of another station gets every packet appended meanwhile,
    // none later than a second after it came (the benchmark measures this under load).
    void windowsOnAFullRingStallNobody() {
        QTemporaryDir dir;
        PacketStore::Options ring;
        ring.ringPath = dir.filePath("seedlink.ring").toStdString();
        ring.ringBytes = 60000 * PacketRing::kSlotSize;
        Server s(ring, 10s);
        for (int second = 0; second < 70000; ++second)
            QVERIFY(TestRecord("STA1", "HHZ", second).appendTo(*s.store));
        QVERIFY(TestRecord("STA2", "HHZ", 0).appendTo(*s.store));
        Client live(s, "STATION XX_STA2\r\nEND\r\n");
        QVERIFY(live.socket.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(live.socket.bytesAvailable() >= 8, 10000);
        std::vector<std::unique_ptr<Client>> windows;
        for (int i = 0; i < 5; ++i)
            windows.push_back(std::make_unique<Client>(
                s, "STATION XX_STA1\r\nDATA ALL 2024-01-01T18:00:00Z 2024-01-01T18:00:10Z\r\nEND\r\n")); // seconds 64800-64809
        std::mutex mutex;
        std::map<std::string, std::chrono::steady_clock::time_point> sent;
        // Stopped and joined however the test ends.
        std::jthread archiver([&](std::stop_token stop) {
            for (int i = 1; !stop.stop_requested() && i < 400; ++i) {
                {
                    std::lock_guard lock(mutex);
                    sent["STA2.HHZ." + std::to_string(i)] = std::chrono::steady_clock::now();
                }
                TestRecord("STA2", "HHZ", i).appendTo(*s.store);
                std::this_thread::sleep_for(10ms);
            }
        });
        std::vector<std::string> expected;
        for (int second = 64800; second < 64810; ++second)
            expected.push_back("STA1.HHZ." + std::to_string(second));
        expected.push_back("END");
        for (auto& window : windows)
            QCOMPARE(window->take(11, 30000), expected);
        std::chrono::milliseconds latest{0};
        for (size_t received = 0; received < 50;) {
            // One packet or more: a busy machine may read two at once.
            const auto tags = live.take(1, 5000);
            QVERIFY(!tags.empty());
            std::lock_guard lock(mutex);
            for (const auto& tag : tags)
                latest = std::max(latest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent.at(tag)));
            received += tags.size();
        }
        archiver.request_stop();
        archiver.join();
        QVERIFY2(latest < 1000ms, qPrintable(QString::number(latest.count()) + " ms"));
    }

    // A WebSocket client that keeps sending INFO and reads nothing: once its answers fill the room
    // for output, its messages are no longer read, and it is let go after the time-out like a
    // silent one; before, each message was taken and its answer queued.
    void webSocketClientThatReadsNothingIsLetGo() {
        namespace asio = boost::asio;
        namespace beast = boost::beast;
        namespace websocket = beast::websocket;
        LogCapture log;
        Server s(1000, 500ms);
        // 100 stations: each INFO STREAMS answer is about 100 KB.
        for (int station = 0; station < 100; ++station)
            for (const char* channel : {"HHZ", "HHN", "HHE"})
                TestRecord("S" + std::to_string(station), channel, 0).appendTo(*s.store);
        asio::io_context io;
        websocket::stream<beast::tcp_stream> ws(io);
        // A small window, so that what it leaves unread backs up into the server soon.
        beast::get_lowest_layer(ws).socket().open(asio::ip::tcp::v4());
        beast::get_lowest_layer(ws).socket().set_option(asio::socket_base::receive_buffer_size(4096));
        std::string failure;
        asio::steady_timer pace(io);
        const std::string command = "INFO STREAMS";
        std::function<void()> sendNext = [&] {
            ws.async_write(asio::buffer(command), [&](beast::error_code ec, size_t) {
                if (ec)
                    return; // let go: the test looks at the log
                pace.expires_after(2ms);
                pace.async_wait([&](beast::error_code) { sendNext(); });
            });
        };
        beast::get_lowest_layer(ws).async_connect({asio::ip::make_address("127.0.0.1"), s.server->port()}, [&](beast::error_code ec) {
            if (ec)
                return void(failure = "connect: " + ec.message());
            ws.async_handshake("127.0.0.1", "/seedlink", [&](beast::error_code ec) {
                if (ec)
                    return void(failure = "handshake: " + ec.message());
                ws.text(true);
                sendNext();
            });
        });
        std::thread client([&] { io.run_for(8s); });
        const bool letGo = log.waitFor(el::Level::Warning, "SeedLink: WebSocket client 127.0.0.1", 8s);
        io.stop();
        client.join();
        QVERIFY2(failure.empty(), failure.c_str());
        QVERIFY(letGo);
    }

    // WebSocket on the same port: each command a message; answers come as text messages, packets
    // as binary ones, and everything as binary to a client that names a SeedLink subprotocol.
    void webSocketAnswersAreTextAndPacketsBinary() {
        namespace asio = boost::asio;
        namespace beast = boost::beast;
        namespace websocket = beast::websocket;
        Server s;
        QVERIFY(s.server->port() != 0);
        TestRecord("STA1", "HHZ", 0).appendTo(*s.store);
        for (bool subprotocol : {false, true}) {
            asio::io_context io;
            websocket::stream<beast::tcp_stream> ws(io);
            const std::vector<std::string> commands{"HELLO", "SLPROTO 4.0\r\n", "STATION XX_STA1", "DATA ALL", "END"};
            size_t sent = 0;
            beast::flat_buffer buffer;
            std::vector<std::pair<bool, std::string>> messages; // binary, bytes
            std::string failure;
            std::function<void()> writeNext, readNext;
            readNext = [&] {
                if (messages.size() == 5)
                    return;
                ws.async_read(buffer, [&](beast::error_code ec, size_t) {
                    if (ec)
                        return void(failure = "read: " + ec.message());
                    messages.emplace_back(ws.got_binary(), beast::buffers_to_string(buffer.data()));
                    buffer.consume(buffer.size());
                    readNext();
                });
            };
            writeNext = [&] {
                if (sent == commands.size())
                    return readNext();
                ws.text(true);
                ws.async_write(asio::buffer(commands[sent]), [&](beast::error_code ec, size_t) {
                    if (ec)
                        return void(failure = "write: " + ec.message());
                    ++sent;
                    writeNext();
                });
            };
            if (subprotocol)
                ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
                    request.set(beast::http::field::sec_websocket_protocol, "SeedLink4.0");
                }));
            beast::get_lowest_layer(ws).async_connect({asio::ip::make_address("127.0.0.1"), s.server->port()},
                                                      [&](beast::error_code ec) {
                                                          if (ec)
                                                              return void(failure = "connect: " + ec.message());
                                                          ws.async_handshake("127.0.0.1", "/seedlink", [&](beast::error_code ec) {
                                                              if (ec)
                                                                  return void(failure = "handshake: " + ec.message());
                                                              writeNext();
                                                          });
                                                      });
            io.run_for(10s);
            QVERIFY2(failure.empty(), failure.c_str());
            QCOMPARE(messages.size(), size_t(5));
            QCOMPARE(messages[0].first, subprotocol);
            QVERIFY(messages[0].second.rfind("SeedLink v4.0 (", 0) == 0);
            for (size_t i = 1; i <= 3; ++i) {
                QCOMPARE(messages[i].first, subprotocol);
                QCOMPARE(messages[i].second, std::string("OK\r\n"));
            }
            QVERIFY(messages[4].first);
            QCOMPARE(messages[4].second.substr(0, 4), std::string("SE2D"));
            QCOMPARE(messages[4].second.size(), size_t(17 + 7 + 512));
        }
    }
};

QTEST_GUILESS_MAIN(SeedLinkServerTest)
#include "tst_seedlinkserver.moc"
