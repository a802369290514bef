/*
 * Accepts clients and owns their connections. One thread runs the io_context, and accepting,
 * waking, upgrading and closing all happen there, so the connections map needs no lock. Threads
 * that append packets touch only wakePending and post wakeAll(). Connections reach the server
 * through the callbacks in the context, which let it drop one or replace it by a WebSocket
 * connection. start() binds and starts the thread; stop() cuts the link to the store before it
 * joins.
 */
#include "seedlink/seedlinkserver.h"

#include "log.h"
#include "seedlink/seedlinkcontext.h"
#include "seedlink/seedlinktcpconnection.h"
#include "seedlink/seedlinkwebsocketconnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <map>
#include <pthread.h>

namespace asio = boost::asio;
using asio::ip::tcp;

struct SeedLinkServer::Impl {
    // The context refers to the members, written this->info and so on, because the parameters of
    // the same names have been moved from. Members are built in the order of declaration, so
    // context has to stay declared after info, options and users.
    Impl(PacketStore& store, SeedLinkServerInfo info, Options options, std::shared_ptr<const SeedLinkUsers> users)
        : store(store),
          info(std::move(info)),
          options(std::move(options)),
          users(std::move(users)),
          io(std::make_shared<asio::io_context>(1)),
          acceptor(*io),
          context{store, this->info, this->users.get(), this->options.handshakeTimeout, 0, {}, {}, {}} {
        context.connections = [this] {
            std::vector<SeedLinkConnectionInfo> all;
            for (const auto& [raw, connection] : connections)
                all.push_back(connection->describe());
            return all;
        };
        context.closed = [this](SeedLinkConnection* connection) {
            // Let go after the current handler: the connection may be running it.
            asio::post(*io, [this, connection] { connections.erase(connection); });
        };
        // The new connection enters the map before it starts, since the map is what owns it. The
        // old one is erased in a later handler because it may be the caller; its pointer then
        // serves only as a key.
        context.upgrade = [this](SeedLinkConnection* from, tcp::socket socket, std::string alreadyRead) {
            auto upgraded = std::make_shared<SeedLinkWebSocketConnection>(std::move(socket), context, std::move(alreadyRead));
            asio::post(*io, [this, from] { connections.erase(from); });
            connections[upgraded.get()] = upgraded;
            upgraded->start();
        };
    }

    // Takes one client at a time and arms itself again after each, also after a failed accept.
    // Only operation_aborted, which closing the acceptor brings, ends the chain.
    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec) {
                if (ec != asio::error::operation_aborted) {
                    LOG(WARNING) << "SeedLink: accept failed: " << ec.message();
                    accept();
                }
                return;
            }
            // Nothing is sent to a client over the limit: its socket is destroyed when this
            // handler returns, which closes it.
            if (connections.size() >= options.maxConnections) {
                LOG(WARNING) << "SeedLink: " << connections.size() << " clients already, one more refused";
            } else {
                // Sends small replies at once instead of letting TCP hold them back to fill a
                // segment.
                socket.set_option(tcp::no_delay(true));
                auto connection = std::make_shared<SeedLinkTcpConnection>(std::move(socket), context);
                connections[connection.get()] = connection;
                connection->start();
            }
            accept();
        });
    }

    void wakeAll() {
        // Cleared before the connections are woken: a packet stored meanwhile then posts another
        // wake-up. Cleared afterwards, a packet arriving once a connection had looked could lie
        // unsent until the next one.
        wakePending = false;
        // Copied: a woken connection may end and leave the map.
        std::vector<std::shared_ptr<SeedLinkConnection>> all;
        all.reserve(connections.size());
        for (const auto& [raw, connection] : connections)
            all.push_back(connection);
        for (const auto& connection : all)
            connection->wake();
    }

    PacketStore& store;
    SeedLinkServerInfo info;
    Options options;
    std::shared_ptr<const SeedLinkUsers> users;
    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    SeedLinkContext context;
    std::map<SeedLinkConnection*, std::shared_ptr<SeedLinkConnection>> connections;
    std::atomic<bool> wakePending{false};
    std::thread thread;
    bool running = false;
};

SeedLinkServer::SeedLinkServer(PacketStore& store, SeedLinkServerInfo info, Options options,
                               std::shared_ptr<const SeedLinkUsers> users)
    : impl_(std::make_unique<Impl>(store, std::move(info), std::move(options), std::move(users))) {}

SeedLinkServer::~SeedLinkServer() { stop(); }

// The last colon divides host from port, so a host may hold colons itself. Text without a colon is
// a port on all IPv4 interfaces.
std::optional<std::pair<std::string, uint16_t>> SeedLinkServer::parseAddress(const std::string& text) {
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? "0.0.0.0" : text.substr(0, colon);
    const std::string portText = colon == std::string::npos ? text : text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // Comparing the end refuses trailing characters, as in "18000x". The range test is needed
    // because 70000 fits an unsigned and the cast below would turn it into 4464.
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535 || host.empty())
        return std::nullopt;
    boost::system::error_code bad;
    // Only numeric addresses pass; a host name gives nullopt, as nothing is looked up.
    asio::ip::make_address(host, bad);
    if (bad)
        return std::nullopt;
    return std::pair{host, uint16_t(port)};
}

bool SeedLinkServer::start() {
    Impl& d = *impl_;
    boost::system::error_code ec;
    // Each step runs only while ec is clear, so error_ reports the first failure.
    const tcp::endpoint endpoint(asio::ip::make_address(d.options.host, ec), d.options.port);
    if (!ec)
        d.acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        d.acceptor.bind(endpoint, ec);
    if (!ec)
        d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error_ = d.options.host + ":" + std::to_string(d.options.port) + ": " + ec.message();
        return false;
    }
    // Read back from the socket, because with port 0 the system chooses the port.
    port_ = d.acceptor.local_endpoint().port();
    d.context.serverPort = port_;
    std::weak_ptr<asio::io_context> io = d.io;
    Impl* raw = impl_.get();
    d.store.setAppendedCallback([raw, io] {
        // One wake-up in flight at a time, however many packets arrive meanwhile.
        if (raw->wakePending.exchange(true))
            return;
        if (auto context = io.lock())
            asio::post(*context, [raw] { raw->wakeAll(); });
    });
    // Has to come before the thread starts: run() returns at once when the context has no work.
    d.accept();
    d.running = true;
    d.thread = std::thread([io = d.io] {
        // Named, so that its processor time can be told apart (top -H, the benchmark).
        pthread_setname_np(pthread_self(), "seedlink");
        io->run();
    });
    LOG(INFO) << "SeedLink server on " << d.options.host << ":" << port_;
    return true;
}

// Must not be called on the server's own thread, which would then wait for itself in join(). The
// closing is posted, because the acceptor and the map belong to that thread.
void SeedLinkServer::stop() {
    Impl& d = *impl_;
    if (!d.running)
        return;
    d.running = false;
    d.store.setAppendedCallback({});
    asio::post(*d.io, [&d] {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        // The copy lets the map change during the loop and keeps each connection alive until all
        // have been closed.
        auto all = d.connections;
        for (const auto& [raw, connection] : all)
            connection->close();
        d.connections.clear();
        d.io->stop();
    });
    d.thread.join();
    LOG(INFO) << "SeedLink server stopped";
}
