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
#include <QTcpSocket>
#include <QTest>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Server {
    explicit Server(size_t memoryPackets = 1000, std::chrono::milliseconds timeout = 10s) {
        PacketStore::Options storeOptions;
        storeOptions.memoryPackets = memoryPackets;
        store = std::make_unique<PacketStore>(storeOptions);
        store->open();
        SeedLinkServer::Options options;
        options.host = "127.0.0.1";
        options.port = 0;
        options.handshakeTimeout = timeout;
        // Every client here comes from 127.0.0.1.
        options.maxConnectionsPerAddress = 250;
        server = std::make_unique<SeedLinkServer>(*store, SeedLinkServerInfo(), options);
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

} // namespace

class SeedLinkServerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(false); }

    // 200 clients connect at once; each gets its HELLO answered, and INFO CONNECTIONS counts them.
    void twoHundredClientsAtOnce() {
        Server s;
        QVERIFY(s.server->start());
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
    void silentClientIsClosedAfterTheTimeOut() {
        LogCapture log;
        Server s(1000, 300ms);
        QVERIFY(s.server->start());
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
        QVERIFY(s.server->start());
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
        std::thread archiver([&] {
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

    // WebSocket on the same port: each command a message; answers come as text messages, packets
    // as binary ones, and everything as binary to a client that names a SeedLink subprotocol.
    void webSocketAnswersAreTextAndPacketsBinary() {
        namespace asio = boost::asio;
        namespace beast = boost::beast;
        namespace websocket = beast::websocket;
        Server s;
        QVERIFY(s.server->start());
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
