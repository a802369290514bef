/*
 * Runs the listening sockets, the TLS handshakes and the table of live clients on one thread
 * around a single io_context. start() binds, hooks the store's append callback and starts the
 * thread; an accepted socket passes admit(), is handshaken if it came by the TLS port, and then
 * lives in `connections` until it closes. Connections reach back through the callbacks in the
 * context: to list clients, to leave, or to turn into WebSocket connections. The maps, the limits
 * and the refusal count have no lock: once the thread runs, its handlers alone touch them, and
 * other threads come in by asio::post.
 */
#include "seedlink/seedlinkserver.h"

#include "log.h"
#include "seedlink/seedlinkaddresslimits.h"
#include "seedlink/seedlinkcontext.h"
#include "seedlink/seedlinktcpconnection.h"
#include "seedlink/seedlinkwebsocketconnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <map>
#include <pthread.h>

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using TlsStream = ssl::stream<tcp::socket>;

// Members are initialized in the order they are declared further down: the context is built from
// `info`, `users` and `options`, so it has to stay after them. Destruction runs the other way, so
// the connections go before the context, the TLS settings and the io_context.
struct SeedLinkServer::Impl {
    Impl(PacketStore& store, SeedLinkServerInfo info, Options options, std::shared_ptr<const SeedLinkUsers> users)
        : store(store),
          info(std::move(info)),
          options(std::move(options)),
          users(std::move(users)),
          io(std::make_shared<asio::io_context>(1)),
          acceptor(*io),
          tlsAcceptor(*io),
          tls(ssl::context::tls_server),
          limits({this->options.maxConnections, this->options.maxConnectionsPerAddress, this->options.keptForOtherAddresses}),
          context{store, this->info, this->users.get(), this->options.handshakeTimeout, 0, 0, {}, {}, {}, {}, {}} {
        // A plain client gets a reason for refusing AUTH unless clear-text logins are allowed.
        // `tlsPort` is read at each call, because start() fills it in after this constructor has
        // run. `this->options` is spelled out since plain `options` names the constructor's
        // parameter, already moved from.
        context.peer = [this](const std::string& address, uint16_t port, bool secure) {
            SeedLinkSession::Peer peer{address, port, {}, this->options.access.trusts(address)};
            if (!secure && !this->options.clearTextAuth)
                peer.authRefusal = context.tlsPort ? "authentication needs the TLS port " + std::to_string(context.tlsPort)
                                                   : "authentication needs the TLS port, and this server has none";
            return peer;
        };
        context.connections = [this] {
            std::vector<SeedLinkConnectionInfo> all;
            for (const auto& [raw, held] : connections)
                all.push_back(held.connection->describe());
            return all;
        };
        context.closed = [this](SeedLinkConnection* connection) {
            // Let go after the current handler: the connection may be running it.
            asio::post(*io, [this, connection] {
                // The pointer serves as a key and is not followed, as the connection may be gone
                // by now. A second report for the same client finds no entry, so its slot is given
                // back once.
                const auto found = connections.find(connection);
                if (found == connections.end())
                    return;
                limits.release(found->second.address);
                connections.erase(found);
            });
        };
        context.upgrade = [this](SeedLinkConnection* from, tcp::socket socket, std::string alreadyRead) {
            auto upgraded = std::make_shared<SeedLinkWebSocketConnection>(std::move(socket), context, std::move(alreadyRead));
            // The same client on the same slot.
            const std::string address = connections[from].address;
            // Erased without limits.release(): the new entry carries the address, and with it the
            // slot, until it closes. Posted because the old connection may still be running the
            // handler that called this.
            asio::post(*io, [this, from] { connections.erase(from); });
            connections[upgraded.get()] = {upgraded, address};
            upgraded->start();
        };
        // The whole TLS stream moves, not just its socket, so the session set up by the handshake
        // goes on under the WebSocket. The slot is passed on as in `upgrade`.
        context.upgradeTls = [this](SeedLinkConnection* from, TlsStream stream, std::string alreadyRead) {
            auto upgraded = std::make_shared<SeedLinkSecureWebSocketConnection>(std::move(stream), context, std::move(alreadyRead));
            const std::string address = connections[from].address;
            asio::post(*io, [this, from] { connections.erase(from); });
            connections[upgraded.get()] = {upgraded, address};
            upgraded->start();
        };
    }

    // An address the access list refuses, or one over its limits, is closed at once; true when
    // the socket may be served.
    bool admit(tcp::socket& socket, std::string& address) {
        // A socket whose client has already gone may have no remote endpoint; it then goes through
        // the same checks under the name "?".
        boost::system::error_code unknown;
        const auto remote = socket.remote_endpoint(unknown);
        address = unknown ? std::string("?") : remote.address().to_string();
        std::string refusal;
        // The access list comes first, so an address it refuses takes no slot. limits.admit() is
        // handed `refusal` for its reason. Whoever gets true from here owes a
        // limits.release(address) when the client ends, unless the server is stopping.
        if (!options.access.admits(address))
            refusal = "its address is not allowed";
        else if (!limits.admit(address, refusal)) {
        } else {
            // After five refusals in a row, the first has been logged below and this line gives
            // the total of 5 at the next client let in. A single refusal needs no total.
            if (refusals > 1)
                LOG(WARNING) << "SeedLink: " << refusals << " clients were refused in all";
            refusals = 0;
            socket.set_option(tcp::no_delay(true), unknown);
            return true;
        }
        // Once per run of refusals, not once per socket of a flood.
        if (refusals++ == 0)
            LOG(WARNING) << "SeedLink: client " << address << " refused: " << refusal;
        boost::system::error_code ignored;
        socket.close(ignored);
        return false;
    }

    // Keeps one accept outstanding, each completion starting the next. operation_aborted is what
    // closing the acceptor gives, and it ends the chain. The handshake is only started here, so a
    // slow client does not hold up the next accept.
    void acceptTls() {
        tlsAcceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) {
                if (ec != asio::error::operation_aborted) {
                    LOG(WARNING) << "SeedLink: TLS accept failed: " << ec.message();
                    acceptTls();
                }
                return;
            }
            std::string address;
            if (admit(socket, address))
                handshake(std::make_shared<TlsStream>(std::move(socket), tls), address);
            acceptTls();
        });
    }

    // The handshake holds the client's slot; one that does not finish in time is let go.
    void handshake(std::shared_ptr<TlsStream> stream, const std::string& address) {
        auto timer = std::make_shared<asio::steady_timer>(*io, options.handshakeTimeout);
        handshaking[stream.get()] = stream;
        // Closing the socket makes the pending handshake fail, and the handshake's own handler
        // then returns the slot; nothing is released here, or it would be given back twice. `ec`
        // is set when the timer was cancelled.
        timer->async_wait([stream](const boost::system::error_code& ec) {
            if (!ec) {
                boost::system::error_code ignored;
                stream->next_layer().close(ignored);
            }
        });
        // The handler holds the timer as well as the stream: without that reference the timer
        // would be destroyed on return, which cancels its wait.
        stream->async_handshake(ssl::stream_base::server, [this, stream, timer, address](const boost::system::error_code& ec) {
            timer->cancel();
            if (handshaking.erase(stream.get()) == 0)
                return; // the server is stopping
            if (ec) {
                LOG(INFO) << "SeedLink: TLS handshake with " << address << " failed: " << ec.message();
                boost::system::error_code ignored;
                stream->next_layer().close(ignored);
                limits.release(address);
                return;
            }
            // From here on the slot belongs to the entry in `connections`, and context.closed
            // returns it.
            auto connection = std::make_shared<SeedLinkTlsConnection>(std::move(*stream), context);
            connections[connection.get()] = {connection, address};
            connection->start();
        });
    }

    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) {
                if (ec != asio::error::operation_aborted) {
                    LOG(WARNING) << "SeedLink: accept failed: " << ec.message();
                    accept();
                }
                return;
            }
            std::string address;
            if (admit(socket, address)) {
                auto connection = std::make_shared<SeedLinkTcpConnection>(std::move(socket), context);
                connections[connection.get()] = {connection, address};
                connection->start();
            }
            accept();
        });
    }

    void wakeAll() {
        // Cleared before the loop, so that a packet appended while clients are being woken posts
        // another wake-up. Cleared after it, a packet that came just after a client's turn could
        // leave that client waiting until the next append.
        wakePending = false;
        // Copied: a woken connection may end and leave the map.
        std::vector<std::shared_ptr<SeedLinkConnection>> all;
        all.reserve(connections.size());
        for (const auto& [raw, held] : connections)
            all.push_back(held.connection);
        for (const auto& connection : all)
            connection->wake();
    }

    PacketStore& store;
    SeedLinkServerInfo info;
    Options options;
    // Keeps alive what the context holds as a plain pointer; null when the server has no logins.
    std::shared_ptr<const SeedLinkUsers> users;
    // Shared, so that the store's callback can hold it weakly and the thread can keep a reference
    // of its own.
    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    tcp::acceptor tlsAcceptor;
    ssl::context tls;
    // Clients between accept and the end of their handshake. They hold a slot in `limits` but have
    // no entry in `connections`, so stop() needs this map to find their sockets.
    std::map<TlsStream*, std::shared_ptr<TlsStream>> handshaking;
    SeedLinkAddressLimits limits;
    size_t refusals = 0;
    SeedLinkContext context;
    // The address is kept as admit() saw it: release() needs the same text, and a closed socket
    // can no longer tell it.
    struct Held {
        std::shared_ptr<SeedLinkConnection> connection;
        std::string address;
    };
    std::map<SeedLinkConnection*, Held> connections;
    // Set by whichever thread appends, cleared on the server's thread: true while a wakeAll() is
    // posted and has not begun.
    std::atomic<bool> wakePending{false};
    std::thread thread;
    // Set by a start() that succeeded, so stop() after a failed one, or a second stop(), returns
    // at once.
    bool running = false;
};

SeedLinkServer::SeedLinkServer(PacketStore& store, SeedLinkServerInfo info, Options options,
                               std::shared_ptr<const SeedLinkUsers> users)
    : impl_(std::make_unique<Impl>(store, std::move(info), std::move(options), std::move(users))) {}

SeedLinkServer::~SeedLinkServer() { stop(); }

std::optional<std::pair<std::string, uint16_t>> SeedLinkServer::parseAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "0.0.0.0" : text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // `end` has to reach the end of the text, or "18000x" would pass as 18000. Port 0 is let
    // through and leaves the choice to the system.
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535 || host.empty())
        return std::nullopt;
    boost::system::error_code bad;
    asio::ip::make_address(host, bad);
    if (bad)
        return std::nullopt;
    return std::pair{host, uint16_t(port)};
}

namespace {

// Each step runs only if those before it went well, so `ec` keeps the first failure. reuse_address
// has to come between open and bind; it lets a restarted server bind while old connections on the
// port are still in TIME_WAIT.
bool listen(tcp::acceptor& acceptor, const std::string& host, uint16_t port, std::string& error) {
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    if (!ec)
        acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = host + ":" + std::to_string(port) + ": " + ec.message();
        boost::system::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

} // namespace

bool SeedLinkServer::start() {
    Impl& d = *impl_;
    // TLS is set up before a port is bound, so a bad certificate or key fails with no socket to
    // undo.
    const bool secure = !d.options.tlsCertificate.empty();
    if (secure) {
        boost::system::error_code ec;
        // TLS 1.2 and 1.3 only.
        d.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                              ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                          ec);
        SSL_CTX_set_min_proto_version(d.tls.native_handle(), TLS1_2_VERSION);
        if (!ec)
            d.tls.use_certificate_chain_file(d.options.tlsCertificate, ec);
        if (ec) {
            error_ = "TLS certificate " + d.options.tlsCertificate + ": " + ec.message();
            return false;
        }
        d.tls.use_private_key_file(d.options.tlsKey, ssl::context::pem, ec);
        if (ec) {
            error_ = "TLS key " + d.options.tlsKey + ": " + ec.message();
            return false;
        }
    }
    if (!listen(d.acceptor, d.options.host, d.options.port, error_))
        return false;
    // Both ports or neither: when the TLS port cannot be had, the plain one is given up again.
    if (secure && !listen(d.tlsAcceptor, d.options.tlsHost, d.options.tlsPort, error_)) {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        return false;
    }
    // Asked of the socket, since with port 0 the system has chosen the number. The context's
    // copies are filled in before the thread exists, so its handlers find them set.
    port_ = d.acceptor.local_endpoint().port();
    d.context.serverPort = port_;
    if (secure) {
        tlsPort_ = d.tlsAcceptor.local_endpoint().port();
        d.context.tlsPort = tlsPort_;
    }
    std::weak_ptr<asio::io_context> io = d.io;
    Impl* raw = impl_.get();
    // exchange() returns the earlier value: of a hundred appends before wakeAll() begins, the
    // first sees false and posts, and the other 99 see true and return.
    d.store.setAppendedCallback([raw, io] {
        // One wake-up in flight at a time, however many packets arrive meanwhile.
        if (raw->wakePending.exchange(true))
            return;
        if (auto context = io.lock())
            asio::post(*context, [raw] { raw->wakeAll(); });
    });
    // Started before the thread: run() returns as soon as it has no work, and the pending accept
    // is what keeps it going.
    d.accept();
    if (secure)
        d.acceptTls();
    d.running = true;
    d.thread = std::thread([io = d.io] {
        // Named, so that its processor time can be told apart (top -H, the benchmark).
        pthread_setname_np(pthread_self(), "seedlink");
        // Nothing a client does may end the relay: a handler that throws (memory refused under a
        // limit) costs that turn, and the server goes on.
        for (;;) {
            // run() may be called again after a handler has thrown, with no restart() between. It
            // returns normally once stop() has stopped the io_context, and that ends the thread.
            try {
                io->run();
                return;
            } catch (const std::exception& e) {
                LOG(ERROR) << "SeedLink: a client's turn failed: " << e.what();
            } catch (...) {
                LOG(ERROR) << "SeedLink: a client's turn failed";
            }
        }
    });
    LOG(INFO) << "SeedLink server on " << d.options.host << ":" << port_;
    if (secure)
        LOG(INFO) << "SeedLink server over TLS on " << d.options.tlsHost << ":" << tlsPort_;
    return true;
}

// Takes the store's callback back first, so that no new wake-ups are posted, then closes
// everything and waits for the thread. Because of the join() it must not be called from a handler
// on the server's own thread.
void SeedLinkServer::stop() {
    Impl& d = *impl_;
    if (!d.running)
        return;
    d.running = false;
    d.store.setAppendedCallback({});
    // Done on the server's thread, where no other handler can be halfway through the maps. The
    // reference to `d` holds because join() below waits for this to finish.
    asio::post(*d.io, [&d] {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        d.tlsAcceptor.close(ignored);
        for (const auto& [raw, stream] : d.handshaking)
            stream->next_layer().close(ignored);
        d.handshaking.clear();
        // A copy, so that the loop does not depend on what close() does to the map.
        auto all = d.connections;
        for (const auto& [raw, held] : all)
            held.connection->close();
        d.connections.clear();
        // Comes last: handlers still queued, such as removals posted by context.closed, are not
        // run any more.
        d.io->stop();
    });
    d.thread.join();
    LOG(INFO) << "SeedLink server stopped";
}
