#include "io/tcp/tcplineservice.h"

#include "common/contract.h"
#include "log.h"

#include <QRegularExpression>
#include <QStringList>
#include <fmt/format.h>
#include <stdexcept>

namespace {
const QString kTcpScheme = QStringLiteral("tcp://");
} // namespace

TcpLineService::TcpLineService(ReconnectTiming timing)
    : timing_(timing), context_(std::make_shared<boost::asio::io_context>()) {}

TcpLineService::~TcpLineService() {
    stop();
    std::lock_guard lock(lock_);
    lineErrorConnections_.clear();
    reconnections_.clear();
    pending_.clear();
    connected_.clear();
}

void TcpLineService::start() {
    if (running_)
        return;
    running_ = true;
    context_->restart();
    workGuard_.emplace(context_->get_executor());
    thread_ = std::thread([context = context_.get()] { context->run(); });
}

void TcpLineService::stop() {
    LOG(TRACE) << "";
    if (!running_)
        return;
    context_->stop();
    workGuard_.reset();
    thread_.join();
    running_ = false;
}

std::pair<std::string, int> TcpLineService::extractAddress(const QString& address) {
    MORVEL_EXPECTS(address.startsWith(kTcpScheme));
    const QStringList parts = address.mid(kTcpScheme.size()).split(':', Qt::KeepEmptyParts);
    if (parts.size() != 2)
        throw std::runtime_error(fmt::format("Unable to open TCP line: {}", address.toStdString()));
    bool ok = false;
    const int port = parts[1].toInt(&ok, 10);
    if (!ok || port > 65535 || port <= 0)
        throw std::runtime_error(fmt::format("Unable to open TCP line: {} : Invalid port number", address.toStdString()));

    const QString host = parts[0];
    LOG(DEBUG) << "Connecting: " << host << "; port " << port;
    // Whole dotted quads only: a host with anything around or between its four numbers is refused
    // rather than shortened to the numbers it happens to contain.
    static const QRegularExpression quad(QStringLiteral("^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$"));
    const QRegularExpressionMatch match = quad.match(host);
    if (!match.hasMatch()) {
        LOG(WARNING) << "Invalid address: " << host;
        throw std::runtime_error("Invalid address");
    }
    // Leading zeros are decimal (010 is 10); a number too long for an int stays as written and
    // is refused when the address is built.
    QStringList numbers;
    for (int i = 1; i <= 4; ++i) {
        bool numberOk = false;
        const int value = match.captured(i).toInt(&numberOk, 10);
        numbers << (numberOk ? QString::number(value) : match.captured(i));
    }
    return {numbers.join('.').toStdString(), port};
}

std::optional<TcpLine::Endpoint> TcpLineService::endpointOf(const QString& address) {
    const auto [host, port] = extractAddress(address);
    boost::system::error_code error;
    const auto ip = boost::asio::ip::make_address_v4(host, error);
    if (error) {
        LOG(WARNING) << "Can't create address: " << error.message();
        return std::nullopt;
    }
    return TcpLine::Endpoint(ip, static_cast<unsigned short>(port));
}

TcpLine::Ptr TcpLineService::open(const QString& address) {
    const auto endpoint = endpointOf(address);
    if (!endpoint)
        return {};
    auto line = std::make_shared<TcpLine>(address, context_);
    std::weak_ptr<TcpLine> weakLine = line;
    auto errorConnection = line->lineError.connect([this, address, weakLine] { lineConnectionLost(address, weakLine); });

    std::lock_guard lock(lock_);
    lineErrorConnections_[address] = std::move(errorConnection);
    reconnections_.erase(address);
    connected_.erase(address);
    pending_[address] = line;
    line->asyncConnect(*endpoint, [this, address, weakLine](const boost::system::error_code& error) {
        lineConnected(error, address, weakLine);
    });
    return line;
}

TcpLine::Ptr TcpLineService::pendingLine(const QString& address, const std::weak_ptr<TcpLine>& line) const {
    auto it = pending_.find(address);
    if (it == pending_.end() || it->second != line.lock())
        return {};
    return it->second;
}

void TcpLineService::lineConnected(const boost::system::error_code& error, const QString& address,
                                   const std::weak_ptr<TcpLine>& weakLine) {
    TcpLine::Ptr line;
    {
        std::lock_guard lock(lock_);
        line = pendingLine(address, weakLine);
        if (!line)
            return;
        pending_.erase(address);
        connected_[address] = line;
    }
    if (error) {
        LOG(WARNING) << "TCP Connection error: " << error.message();
        connectFailedSignal(address);
    } else {
        LOG(INFO) << "TCP line connected: " << address;
        connectedSignal(line);
    }
}

void TcpLineService::lineConnectionLost(const QString& address, const std::weak_ptr<TcpLine>& weakLine) {
    TcpLine::Ptr line;
    {
        std::lock_guard lock(lock_);
        auto it = connected_.find(address);
        if (it == connected_.end())
            return;
        line = it->second.lock();
        if (!line || line != weakLine.lock()) {
            LOG(WARNING) << "Got line connection lost signal for unknown line: " << address;
            return;
        }
    }
    connectionLostSignal(address);
    std::lock_guard lock(lock_);
    // Disposed while the loss was being reported.
    auto it = connected_.find(address);
    if (it == connected_.end() || it->second.lock() != line)
        return;
    connected_.erase(it);
    scheduleReconnect(address, line);
}

void TcpLineService::scheduleReconnect(const QString& address, const TcpLine::Ptr& line) {
    pending_[address] = line;
    auto& reconnection = reconnections_[address];
    if (!reconnection)
        reconnection = std::make_unique<Reconnection>(*context_, timing_);
    reconnection->timer.expires_after(reconnection->backoff.nextDelay());
    std::weak_ptr<TcpLine> weakLine = line;
    reconnection->timer.async_wait([this, address, weakLine](const boost::system::error_code& error) {
        if (!error)
            reconnect(address, weakLine);
    });
}

void TcpLineService::reconnect(const QString& address, const std::weak_ptr<TcpLine>& weakLine) {
    std::optional<TcpLine::Endpoint> endpoint;
    try {
        endpoint = endpointOf(address);
    } catch (const std::exception& e) {
        LOG(WARNING) << "Can't create address: " << e.what();
    }
    std::lock_guard lock(lock_);
    TcpLine::Ptr line = pendingLine(address, weakLine);
    if (!line)
        return;
    if (!endpoint) {
        pending_.erase(address);
        reconnections_.erase(address);
        return;
    }
    ++reconnectAttempts_;
    line->asyncConnect(*endpoint, [this, address, weakLine](const boost::system::error_code& error) {
        lineReconnected(error, address, weakLine);
    });
}

void TcpLineService::lineReconnected(const boost::system::error_code& error, const QString& address,
                                     const std::weak_ptr<TcpLine>& weakLine) {
    TcpLine::Ptr line;
    {
        std::lock_guard lock(lock_);
        line = pendingLine(address, weakLine);
        if (!line)
            return;
        if (error) {
            auto& reconnection = reconnections_[address];
            const auto failures = reconnection->logThrottle.failure(FailureLogThrottle::Clock::now());
            if (failures && *failures > 1)
                LOG(WARNING) << "TCP Connection error: " << error.message() << " (" << *failures
                             << " attempts failed since the last record)";
            else if (failures)
                LOG(WARNING) << "TCP Connection error: " << error.message();
            scheduleReconnect(address, line);
            return;
        }
        pending_.erase(address);
        reconnections_.erase(address);
        connected_[address] = line;
    }
    LOG(INFO) << "TCP line connected: " << address;
    reconnectedSignal(address);
    line->connectionRestored();
}

void TcpLineService::dispose(const TcpLine::Ptr& line) {
    if (!line)
        return;
    const QString address = line->id();
    LOG(WARNING) << "Closing TCP line: " << address;
    std::lock_guard lock(lock_);
    auto errorConnection = lineErrorConnections_.find(address);
    if (errorConnection != lineErrorConnections_.end() && errorConnection->second.connected())
        errorConnection->second.disconnect();
    lineErrorConnections_.erase(address);
    auto connected = connected_.find(address);
    if (connected != connected_.end() && connected->second.lock() == line)
        connected_.erase(connected);
    auto pending = pending_.find(address);
    if (pending != pending_.end() && pending->second == line) {
        pending_.erase(pending);
        reconnections_.erase(address);
        // Ends a reconnect attempt in progress.
        line->cancelRead();
    }
}

void TcpLineService::closeLine(const IoLine::Ptr& line) {
    dispose(std::dynamic_pointer_cast<TcpLine>(line));
}

boost::signals2::connection TcpLineService::subscribeLineConnected(LineHandler handler) {
    return connectedSignal.connect([handler = std::move(handler)](const TcpLine::Ptr& line) { handler(line); });
}

boost::signals2::connection TcpLineService::subscribeConnectFailed(AddressHandler handler) {
    return connectFailedSignal.connect(std::move(handler));
}

boost::signals2::connection TcpLineService::subscribeConnectionLost(AddressHandler handler) {
    return connectionLostSignal.connect(std::move(handler));
}

boost::signals2::connection TcpLineService::subscribeConnectionRestored(AddressHandler handler) {
    return reconnectedSignal.connect(std::move(handler));
}
