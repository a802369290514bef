#include "seedlink/seedlinkserver.h"

#include "log.h"
#include "seedlink/seedlinkaddresslimits.h"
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
    Impl(PacketStore& store, SeedLinkServerInfo info, Options options, std::shared_ptr<const SeedLinkUsers> users)
        : store(store),
          info(std::move(info)),
          options(std::move(options)),
          users(std::move(users)),
          io(std::make_shared<asio::io_context>(1)),
          acceptor(*io),
          limits({this->options.maxConnections, this->options.maxConnectionsPerAddress, this->options.keptForOtherAddresses}),
          context{store, this->info, this->users.get(), this->options.handshakeTimeout, 0, {}, {}, {}} {
        context.connections = [this] {
            std::vector<SeedLinkConnectionInfo> all;
            for (const auto& [raw, held] : connections)
                all.push_back(held.connection->describe());
            return all;
        };
        context.closed = [this](SeedLinkConnection* connection) {
            // Let go after the current handler: the connection may be running it.
            asio::post(*io, [this, connection] {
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
            asio::post(*io, [this, from] { connections.erase(from); });
            connections[upgraded.get()] = {upgraded, address};
            upgraded->start();
        };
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
            boost::system::error_code unknown;
            const auto remote = socket.remote_endpoint(unknown);
            const std::string address = unknown ? std::string("?") : remote.address().to_string();
            std::string refusal;
            if (!limits.admit(address, refusal)) {
                // Once per run of refusals, not once per socket of a flood.
                if (refusals++ == 0)
                    LOG(WARNING) << "SeedLink: client " << address << " refused: " << refusal;
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                if (refusals > 1)
                    LOG(WARNING) << "SeedLink: " << refusals << " clients were refused in all";
                refusals = 0;
                socket.set_option(tcp::no_delay(true), unknown);
                auto connection = std::make_shared<SeedLinkTcpConnection>(std::move(socket), context);
                connections[connection.get()] = {connection, address};
                connection->start();
            }
            accept();
        });
    }

    void wakeAll() {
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
    std::shared_ptr<const SeedLinkUsers> users;
    std::shared_ptr<asio::io_context> io;
    tcp::acceptor acceptor;
    SeedLinkAddressLimits limits;
    size_t refusals = 0;
    SeedLinkContext context;
    struct Held {
        std::shared_ptr<SeedLinkConnection> connection;
        std::string address;
    };
    std::map<SeedLinkConnection*, Held> connections;
    std::atomic<bool> wakePending{false};
    std::thread thread;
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
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535 || host.empty())
        return std::nullopt;
    boost::system::error_code bad;
    asio::ip::make_address(host, bad);
    if (bad)
        return std::nullopt;
    return std::pair{host, uint16_t(port)};
}

bool SeedLinkServer::start() {
    Impl& d = *impl_;
    boost::system::error_code ec;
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
    d.accept();
    d.running = true;
    d.thread = std::thread([io = d.io] {
        // Named, so that its processor time can be told apart (top -H, the benchmark).
        pthread_setname_np(pthread_self(), "seedlink");
        // Nothing a client does may end the relay: a handler that throws (memory refused under a
        // limit) costs that turn, and the server goes on.
        for (;;) {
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
    return true;
}

void SeedLinkServer::stop() {
    Impl& d = *impl_;
    if (!d.running)
        return;
    d.running = false;
    d.store.setAppendedCallback({});
    asio::post(*d.io, [&d] {
        boost::system::error_code ignored;
        d.acceptor.close(ignored);
        auto all = d.connections;
        for (const auto& [raw, held] : all)
            held.connection->close();
        d.connections.clear();
        d.io->stop();
    });
    d.thread.join();
    LOG(INFO) << "SeedLink server stopped";
}
