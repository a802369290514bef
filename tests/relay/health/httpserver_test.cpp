// The HTTP port's answers and what a client may cost it, against real sockets on loopback.
#include "relay/health/httpserver.h"

#include <utility>
#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <chrono>
#include <memory>
#include <string>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Low enough for a test to reach each limit quickly, with a handful of requests or a wait of 300
// ms.
HttpLimits smallLimits() {
    HttpLimits limits;
    limits.maxConnections = 2;
    limits.maxHeaderBytes = 1024;
    limits.requestTimeout = 300ms;
    limits.maxRequestsPerConnection = 3;
    return limits;
}

// Runs the server on port 0, which lets the system pick a free port; clients must ask http.port()
// for it. The handler knows one target and answers it with a body of 5 bytes.
struct Server {
    explicit Server(AddressAccessList access = AddressAccessList())
        : http("127.0.0.1:0", [](const std::string& target) {
              if (target == "/metrics")
                  return HttpResponse{200, "text/plain", "up 1\n"};
              return HttpResponse{404, "text/plain", "not found\n"};
          }, smallLimits(), std::move(access)) {
        EXPECT_TRUE(http.start()) << http.error();
    }
    HttpServer http;
};

struct Client {
    explicit Client(uint16_t port) : socket(io) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(const std::string& bytes) { asio::write(socket, asio::buffer(bytes)); }
    // Everything the server sends until it closes the connection (or 5 s pass).
    std::string readAll() {
        std::string out;
        char buffer[4096];
        const auto until = std::chrono::steady_clock::now() + 5s;
        socket.non_blocking(false);
        ::timeval tv{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // The server's close arrives as an error of read_some, and other errors end the loop the
        // same way, so callers judge by the text received so far.
        while (std::chrono::steady_clock::now() < until) {
            boost::system::error_code ec;
            const size_t n = socket.read_some(asio::buffer(buffer), ec);
            if (ec)
                break;
            out.append(buffer, n);
        }
        return out;
    }
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    tcp::socket socket;
};

// Without a line end the whole text is returned, so an empty answer gives an empty status.
std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

struct Exchange {
    const char* name;
    std::string request;
    std::string status;
    std::string body; // part of the answer
};

class HttpServerTest : public ::testing::TestWithParam<Exchange> {};

// The client reads until the connection closes, which is why the requests that get served ask for
// Connection: close.
TEST_P(HttpServerTest, AnswersOneRequestAndCloses) {
    const Exchange& e = GetParam();
    Server server;
    Client client(server.http.port());
    client.send(e.request);
    const std::string response = client.readAll();
    EXPECT_EQ(statusLine(response), e.status);
    // An empty `body` is found in any text, so those rows check the status alone.
    EXPECT_NE(response.find(e.body), std::string::npos) << response;
}

// The 2000 letters of X-Long exceed the 1024 bytes allowed for headers. HEAD reports the length
// GET would send: "up 1\n" is 5 bytes. A GET that announces a body is refused with 400.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpServerTest,
    ::testing::Values(
        Exchange{"Get", "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "up 1\n"},
        Exchange{"Unknown", "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", "not found"},
        Exchange{"Head", "HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "Content-Length: 5"},
        Exchange{"Post", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "only GET"},
        Exchange{"Body", "GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", "HTTP/1.1 400 Bad Request", ""},
        Exchange{"HeadersTooLong", "GET /metrics HTTP/1.1\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n",
                 "HTTP/1.1 431 Request Header Fields Too Large", ""},
        Exchange{"NotHttp", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400 Bad Request", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The request line is never finished, so the server closes after its 300 ms without an answer. The
// bound of 4 s leaves room for a slow machine and stays below the 5 s the client is willing to
// read.
TEST(HttpServer, AClientThatSendsNothingIsClosedAfterTheTimeOut) {
    Server server;
    Client client(server.http.port());
    const auto start = std::chrono::steady_clock::now();
    client.send("GET /metr");
    EXPECT_EQ(client.readAll(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(HttpServer, ConnectionsOverTheLimitAreRefusedWhileTheOthersAreServed) {
    Server server;
    Client first(server.http.port());
    Client second(server.http.port());
    // Both held open, half a request each, so that the server counts them.
    first.send("GET /metrics HTTP/1.1\r\n");
    second.send("GET /metrics HTTP/1.1\r\n");
    // Both places are taken, so this one gets its 503 without having sent anything.
    Client third(server.http.port());
    EXPECT_EQ(statusLine(third.readAll()), "HTTP/1.1 503 Service Unavailable");
    // Completes the first request's headers. This has to happen before the 300 ms request time-out
    // ends the connection.
    first.send("Host: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(first.readAll()), "HTTP/1.1 200 OK");
}

// Five requests go out in one write and none asks to close. Three are answered, then the server
// closes at its limit, which is also what ends readAll().
TEST(HttpServer, AConnectionServesAFewRequestsThenCloses) {
    Server server;
    Client client(server.http.port());
    std::string requests;
    for (int i = 0; i < 5; ++i)
        requests += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    client.send(requests);
    const std::string responses = client.readAll();
    size_t answers = 0;
    for (size_t at = responses.find("HTTP/1.1 200"); at != std::string::npos; at = responses.find("HTTP/1.1 200", at + 1))
        ++answers;
    EXPECT_EQ(answers, 3u);
}

// A failed start() leaves the object usable: the same server starts once the port is free. The
// first one lives on the heap so that it can be destroyed in mid-test to release the port.
TEST(HttpServer, ATakenPortIsSaidAndTakenOnceFree) {
    auto first = std::make_unique<Server>();
    const uint16_t port = first->http.port();
    HttpServer second("127.0.0.1:" + std::to_string(port), [](const std::string&) { return HttpResponse{}; });
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.error().empty());
    first.reset();
    EXPECT_TRUE(second.start()) << second.error();
    EXPECT_EQ(second.port(), port);
}

// The client here is 127.0.0.1.
struct Access {
    // An empty `allow` or `deny` means that no such rule is added.
    const char* name;
    QString allow, deny;
    bool served;
};

class HttpAccessTest : public ::testing::TestWithParam<Access> {};

TEST_P(HttpAccessTest, ARefusedAddressIsClosedUnanswered) {
    const Access& a = GetParam();
    AddressAccessList access;
    if (!a.allow.isEmpty())
        access.allow(a.allow);
    if (!a.deny.isEmpty())
        access.deny(a.deny);
    Server server(access);
    Client client(server.http.port());
    // The server may close before the request is written, so a failed write is expected here and
    // the empty answer decides.
    boost::system::error_code ignored;
    asio::write(client.socket, asio::buffer(std::string("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), ignored);
    EXPECT_EQ(statusLine(client.readAll()), a.served ? "HTTP/1.1 200 OK" : "");
}

// A deny rule wins over an allowed range that contains the address. Once a range is allowed, an
// address outside it is refused without any deny rule.
INSTANTIATE_TEST_SUITE_P(Addresses, HttpAccessTest,
                         ::testing::Values(Access{"NoList", "", "", true}, Access{"Denied", "", "127.0.0.1", false},
                                           Access{"DeniedInAllowedRange", "127.0.0.0/24", "127.0.0.1", false},
                                           Access{"Allowed", "127.0.0.0/24", "", true},
                                           Access{"NotAllowed", "10.0.0.0/24", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
