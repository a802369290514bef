/*
 * A small HTTP server on one thread of its own: it accepts connections, reads one request after
 * another from each and answers GET and HEAD through the handler. start() binds, queues the first
 * accept and starts the thread; from then on the accept chain, the sessions and the handler run on
 * that thread, so a slow handler delays every connection. Pending operations hold shared pointers
 * to their session or to the Impl, which keeps these alive until the callbacks are done. stop()
 * ends the loop from within and joins the thread.
 */
#include "relay/health/httpserver.h"

#include "log.h"
#include "seedlink/seedlinkserver.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <malloc.h>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(Handler h, HttpLimits l, AddressAccessList a) : handler(std::move(h)), limits(l), access(std::move(a)), acceptor(io) {}

    Handler handler;
    const HttpLimits limits;
    const AddressAccessList access;
    size_t refusals = 0; // in a row, so that a flood is logged once
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::atomic<size_t> connections{0};

    void accept();
    bool admits(const tcp::socket& socket);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Impl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {}
    // Pairs with the increment in accept(), made before the session exists. Refused sessions count
    // as well until they end.
    ~Session() { --server_->connections; }

    void read() {
        // A Beast parser serves one message, so each request gets a new one. The buffer stays, as
        // it may already hold bytes of the next request.
        parser_.emplace();
        parser_->header_limit(std::uint32_t(server_->limits.maxHeaderBytes));
        // A GET needs no body: a request that brings one ends the read with an error and gets the
        // 400.
        parser_->body_limit(0);
        stream_.expires_after(server_->limits.requestTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
    }

    // Too many at once: told so and closed.
    void refuse() { reply(http::status::service_unavailable, "too many connections\n", false, false); }

private:
    void onRead(beast::error_code ec) {
        // The client has gone or took too long, so there is nobody to answer. Returning drops the
        // last reference and the session ends.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::eof || ec == asio::error::connection_reset)
            return;
        if (ec == http::error::header_limit) {
            reply(http::status::request_header_fields_too_large, "request line and headers too long\n", false, false);
            return;
        }
        if (ec) {
            reply(http::status::bad_request, "bad request\n", false, false);
            return;
        }
        const auto& request = parser_->get();
        ++requests_;
        // With a limit of 100 the hundredth request still gets its answer, but is told that the
        // connection closes.
        const bool again = request.keep_alive() && requests_ < server_->limits.maxRequestsPerConnection;
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            reply(http::status::method_not_allowed, "only GET and HEAD\n", false, false);
            return;
        }
        HttpResponse answer;
        // An exception must not leave the callback: io.run() would pass it on, and leaving the
        // thread it would end the process.
        try {
            answer = server_->handler(std::string(request.target()));
        } catch (const std::exception& e) {
            LOG(ERROR) << "HTTP: " << request.target() << ": " << e.what();
            answer = {500, "text/plain; charset=utf-8", "internal error\n"};
        }
        auto response = std::make_shared<http::response<http::string_body>>(http::status(answer.status), request.version());
        response->set(http::field::server, "morvel-relay");
        response->set(http::field::content_type, answer.contentType);
        response->set(http::field::cache_control, "no-store");
        response->keep_alive(again);
        response->body() = std::move(answer.body);
        // Sets Content-Length from the body. A HEAD answer needs the body for this too: it reports
        // the length a GET would get, though only the header is sent.
        response->prepare_payload();
        send(response, again, head);
    }

    // An answer of some hundred KiB (/metrics of many recorders) is given back to the system once
    // sent: this thread's heap would otherwise keep its pages, and the relay's size with them.
    static void giveBackLargeAnswer(size_t bytes) {
        if (bytes >= 64 * 1024)
            ::malloc_trim(0);
    }

    void reply(http::status status, const char* text, bool again, bool head) {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        response->keep_alive(false);
        response->body() = text;
        response->prepare_payload();
        send(response, again, head);
    }

    void send(std::shared_ptr<http::response<http::string_body>> response, bool again, bool head) {
        stream_.expires_after(server_->limits.requestTimeout);
        // Beast only refers to the message while it writes, so the callback holds it, and the
        // session with it, until the write is done.
        auto done = [self = shared_from_this(), response, again](beast::error_code ec, size_t) {
            const size_t bytes = response->body().size();
            response->body() = std::string();
            giveBackLargeAnswer(bytes);
            if (!ec && again) {
                self->read();
                return;
            }
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        };
        if (head) {
            // The serializer must outlive this call as well, so the callback carries it along.
            auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
            http::async_write_header(stream_, *serializer, [serializer, done](beast::error_code ec, size_t n) { done(ec, n); });
        } else {
            http::async_write(stream_, *response, done);
        }
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<HttpServer::Impl> server_;
    int requests_ = 0;
};

} // namespace

void HttpServer::Impl::accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open())
            return;
        if (!ec && !self->admits(socket)) {
            beast::error_code ignored;
            socket.close(ignored);
        } else if (!ec) {
            // The count goes up before the test: with a limit of 2 the third connection makes it 3
            // and is answered with 503.
            const bool tooMany = ++self->connections > self->limits.maxConnections;
            auto session = std::make_shared<Session>(std::move(socket), self);
            if (tooMany)
                session->refuse();
            else
                session->read();
        }
        // Reached after a failed accept or a refusal too; without it the server would take no
        // further client.
        self->accept();
    });
}

bool HttpServer::Impl::admits(const tcp::socket& socket) {
    beast::error_code unknown;
    const auto remote = socket.remote_endpoint(unknown);
    const std::string address = unknown ? std::string("?") : remote.address().to_string();
    if (access.admits(address)) {
        // Any admitted client ends the row, so the next refusal is logged again.
        refusals = 0;
        return true;
    }
    if (refusals++ == 0)
        LOG(WARNING) << "HTTP: client " << address << " refused: its address is not allowed";
    return false;
}

HttpServer::HttpServer(std::string address, Handler handler, HttpLimits limits, AddressAccessList access)
    : address_(std::move(address)), impl_(std::make_shared<Impl>(std::move(handler), limits, std::move(access))) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start() {
    const auto parsed = SeedLinkServer::parseAddress(address_);
    if (!parsed) {
        error_ = "\"" + address_ + "\" is no [HOST:]PORT";
        return false;
    }
    try {
        // make_address() takes numeric addresses and throws on a host name, which then ends up in
        // error_. Without a host only this machine can connect.
        const auto host = parsed->first.empty() ? asio::ip::make_address("127.0.0.1") : asio::ip::make_address(parsed->first);
        const tcp::endpoint endpoint(host, parsed->second);
        impl_->acceptor.open(endpoint.protocol());
        impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
        impl_->acceptor.bind(endpoint);
        impl_->acceptor.listen();
    } catch (const std::exception& e) {
        error_ = e.what();
        // Closed so that a later start() binds afresh rather than failing with "already open".
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        return false;
    }
    error_.clear();
    // Queued before the thread starts, since io.run() returns at once when it has no work.
    impl_->accept();
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
    LOG(INFO) << "HTTP: serving the health figures on " << impl_->acceptor.local_endpoint();
    return true;
}

// Does nothing when no thread is running. The acceptor is in use on the server's thread, so it is
// closed there. The handler must not call this, as its thread would then join itself.
void HttpServer::stop() {
    if (!impl_->thread.joinable())
        return;
    asio::post(impl_->io, [impl = impl_] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->io.stop();
    });
    impl_->thread.join();
}

uint16_t HttpServer::port() const {
    // On an acceptor that is not open this sets ec, which gives 0.
    beast::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}
