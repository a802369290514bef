/*
 * Turns the relay's configuration into a packet store and a server that reads from it. The
 * constructor only prepares the store; start() opens it, loads the users, fills the server's
 * options and starts serving, and it ends at the first step that fails with the reason in error_.
 * Records come in through the function from listener(), which appends straight to the store
 * without passing the server.
 */
#include "relay/relayseedlink.h"

#include "seedlink/packetstore.h"
#include "seedlink/seedlinkserver.h"
#include "seedlink/seedlinktime.h"

#include "log.h"

#include <QDir>
#include <algorithm>

RelaySeedLink::RelaySeedLink(const RelayConfig& config, std::string implementation, std::chrono::milliseconds handshakeTimeout)
    : config_(config), implementation_(std::move(implementation)), handshakeTimeout_(handshakeTimeout) {
    PacketStore::Options options;
    options.ringPath = QDir(config_.state).filePath(kRingFileName).toStdString();
    options.markPath = QDir(config_.state).filePath(kMarkFileName).toStdString();
    options.ringBytes = config_.ringSize;
    store_ = std::make_unique<PacketStore>(options);
}

// Defined here, where the store and the server are complete types, as their unique_ptr members
// need. The server is destroyed before the store it refers to.
RelaySeedLink::~RelaySeedLink() { stop(); }

bool RelaySeedLink::start() {
    QDir().mkpath(config_.state);
    if (!store_->open()) {
        error_ = store_->error();
        return false;
    }
    std::shared_ptr<const SeedLinkUsers> users;
    if (!config_.seedlinkUsers.isEmpty()) {
        try {
            users = std::make_shared<SeedLinkUsers>(SeedLinkUsers::load(config_.seedlinkUsers.toStdString()));
        } catch (const std::exception& e) {
            error_ = e.what();
            return false;
        }
    }
    const auto address = SeedLinkServer::parseAddress(config_.seedlink);
    SeedLinkServerInfo info;
    info.implementation = implementation_;
    info.startedNs = seedlinktime::now();
    info.authentication = users != nullptr;
    SeedLinkServer::Options options;
    options.host = address->first;
    options.port = address->second;
    options.handshakeTimeout = handshakeTimeout_;
    options.maxConnectionsPerAddress = config_.seedlinkPerAddress;
    options.maxConnections = config_.maxConnections;
    // The default is capped at half of all connections: with maxConnections 10 at most 5 are kept,
    // whatever the default.
    options.keptForOtherAddresses = std::min(options.keptForOtherAddresses, config_.maxConnections / 2);
    options.clearTextAuth = config_.clearTextAuth;
    if (users && config_.clearTextAuth)
        LOG(WARNING) << "SeedLink: AUTH is allowed on the plain port " << address->second
                     << ": passwords cross the network in clear";
    // Exceptions from building the access list or checking the key file become error_, like the
    // failures above.
    try {
        options.access = config_.accessList();
        if (const auto tls = SeedLinkServer::parseAddress(config_.seedlinkTls); tls && !config_.seedlinkTls.empty()) {
            checkSecretFilePermissions(config_.tlsKey.toStdString(), "TLS key");
            options.tlsHost = tls->first;
            options.tlsPort = tls->second;
            options.tlsCertificate = config_.tlsCertificate.toStdString();
            options.tlsKey = config_.tlsKey.toStdString();
        }
    } catch (const std::exception& e) {
        error_ = e.what();
        return false;
    }
    server_ = std::make_unique<SeedLinkServer>(*store_, info, options, users);
    if (!server_->start()) {
        error_ = server_->error();
        // stop() then finds no server and does nothing.
        server_.reset();
        return false;
    }
    return true;
}

void RelaySeedLink::stop() {
    if (server_)
        server_->stop();
}

ArchivedRecordListener RelaySeedLink::listener() {
    // The function keeps a bare pointer, so it must not be called once this object is gone.
    PacketStore* store = store_.get();
    return [store](const MiniseedRecordHeader& header, std::span<const std::byte> record) { store->append(header, record); };
}
