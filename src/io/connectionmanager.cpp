#include "io/connectionmanager.h"

#include "common/contract.h"
#include "io/ftdi/ftdilineservice.h"
#include "io/ftdi/libftdidriver.h"
#include "io/libusb/libusblineservice.h"
#include "io/tcp/tcplineservice.h"
#include "log.h"

#include <QList>
#include <QMap>
#include <boost/signals2/connection.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
const QString kUsbScheme = QStringLiteral("usb://");
const QString kTcpScheme = QStringLiteral("tcp://");
const QString kFtdiScheme = QStringLiteral("ftdi://");

[[noreturn]] void throwUnavailable(const QString& address) {
    throw std::runtime_error(fmt::format("Line service unavailable: {}", address.toStdString()));
}
} // namespace

LineServices LineServices::standard() {
    LineServices services;
    try {
        services.usb = std::make_shared<LibusbLineService>();
    } catch (const std::exception& e) {
        // Without libusb the other schemes still work; USB addresses are reported unavailable.
        LOG(WARNING) << e.what();
    }
    services.tcp = std::make_shared<TcpLineService>();
    services.ftdi = std::make_shared<FtdiLineService>(std::make_shared<LibftdiDriver>());
    return services;
}

class ConnectionManager::Impl {
public:
    Impl(ConnectionManager* owner, LineServices services);
    ~Impl();

    void start();
    void stop();
    void connectLine(const QString& address);
    void disconnectLine(const QString& address);
    IoLine::Ptr getLine(const QString& address) const;
    QStringList attachedLines() const;

private:
    void eventLoop();
    void connectUsbLine(const QString& address);
    void connectTcpLine(const QString& address);
    void connectFtdiLine(const QString& address);
    void tcpLineConnected(const IoLine::Ptr& line);
    void ftdiLineConnected(const IoLine::Ptr& line);
    void enterLine(const IoLine::Ptr& line);
    void disconnectTcpLine(const QString& address);
    void disconnectUsbLine(const QString& address);
    void disconnectFtdiLine(const QString& address);
    void onUsbHotplug(const std::string& address, HotplugEvent event);
    void onFtdiHotplug(const std::string& address, HotplugEvent event);
    // An unplugged recorder is no longer offered as attached.
    void forgetAttached(std::set<QString>& attached, const QString& address);

    ConnectionManager* const owner_;
    LineServices services_;
    std::vector<boost::signals2::scoped_connection> subscriptions_;

    mutable std::mutex requestLock_;
    QList<QString> requests_;
    std::condition_variable wakeUp_;
    std::set<QString> attachedUsb_;
    std::set<QString> attachedFtdi_;

    mutable std::mutex lineLock_;
    QMap<QString, IoLine::Ptr> lines_;

    std::thread thread_;
    bool running_ = false; // guarded by requestLock_
};

ConnectionManager::Impl::Impl(ConnectionManager* owner, LineServices services)
    : owner_(owner), services_(std::move(services)) {
    if (services_.usb)
        subscriptions_.emplace_back(services_.usb->subscribeHotplug(
            [this](const std::string& address, HotplugEvent event) { onUsbHotplug(address, event); }));
    if (services_.ftdi) {
        subscriptions_.emplace_back(services_.ftdi->subscribeHotplug(
            [this](const std::string& address, HotplugEvent event) { onFtdiHotplug(address, event); }));
        subscriptions_.emplace_back(
            services_.ftdi->subscribeLineConnected([this](const IoLine::Ptr& line) { ftdiLineConnected(line); }));
    }
    if (services_.tcp) {
        LineService& tcp = *services_.tcp;
        subscriptions_.emplace_back(tcp.subscribeLineConnected([this](const IoLine::Ptr& line) { tcpLineConnected(line); }));
        subscriptions_.emplace_back(
            tcp.subscribeConnectFailed([this](const QString& address) { Q_EMIT owner_->deviceConnectionFailed(address); }));
        subscriptions_.emplace_back(
            tcp.subscribeConnectionLost([this](const QString& address) { Q_EMIT owner_->lineConnectionLost(address); }));
        subscriptions_.emplace_back(tcp.subscribeConnectionRestored(
            [this](const QString& address) { Q_EMIT owner_->lineConnectionRestored(address); }));
    }
}

ConnectionManager::Impl::~Impl() {
    bool running;
    {
        std::lock_guard lock(requestLock_);
        running = running_;
    }
    if (running)
        stop();
    // No service reports anything any more; the lines go before the services that made them.
    subscriptions_.clear();
    std::lock_guard lock(lineLock_);
    lines_.clear();
}

void ConnectionManager::Impl::start() {
    LOG(INFO) << "Starting connection manager";
    for (const auto& service : {services_.usb, services_.tcp, services_.ftdi})
        if (service)
            service->start();
    std::lock_guard lock(requestLock_);
    running_ = true;
    thread_ = std::thread([this] { eventLoop(); });
}

void ConnectionManager::Impl::stop() {
    LOG(INFO) << "Stopping connection manager";
    for (const auto& service : {services_.ftdi, services_.tcp, services_.usb})
        if (service)
            service->stop();
    LOG(INFO) << "Line services are stopped now";
    {
        std::lock_guard lock(requestLock_);
        if (!running_)
            return;
        running_ = false;
    }
    wakeUp_.notify_all();
    thread_.join();
}

void ConnectionManager::Impl::connectLine(const QString& address) {
    {
        std::lock_guard lock(requestLock_);
        requests_.append(address);
    }
    wakeUp_.notify_all();
}

void ConnectionManager::Impl::eventLoop() {
    LOG(TRACE) << "Start";
    std::unique_lock lock(requestLock_);
    while (running_) {
        wakeUp_.wait(lock, [this] { return !requests_.isEmpty() || !running_; });
        try {
            while (running_ && !requests_.isEmpty()) {
                const QString address = requests_.takeFirst();
                if (address.startsWith(kUsbScheme))
                    connectUsbLine(address);
                else if (address.startsWith(kTcpScheme))
                    connectTcpLine(address);
                else if (address.startsWith(kFtdiScheme))
                    connectFtdiLine(address);
            }
        } catch (const std::exception& e) {
            LOG(WARNING) << "Exception in ConnectionManager eventloop: " << e.what();
        }
    }
    LOG(TRACE) << "Stop";
}

void ConnectionManager::Impl::connectUsbLine(const QString& address) {
    MORVEL_EXPECTS(address.startsWith(kUsbScheme));
    if (!services_.usb)
        throwUnavailable(address);
    IoLine::Ptr line = services_.usb->openLine(address);
    if (!line)
        throw std::runtime_error(fmt::format("Unable to connect line: {}", address.toStdString()));
    LOG(INFO) << "Line connected: " << address;
    enterLine(line);
}

void ConnectionManager::Impl::connectTcpLine(const QString& address) {
    MORVEL_EXPECTS(address.startsWith(kTcpScheme));
    if (!services_.tcp)
        throwUnavailable(address);
    if (!services_.tcp->openLine(address))
        throw std::runtime_error(fmt::format("Unable to connect TCP line: {}", address.toStdString()));
}

void ConnectionManager::Impl::connectFtdiLine(const QString& address) {
    MORVEL_EXPECTS(address.startsWith(kFtdiScheme));
    if (!services_.ftdi)
        throwUnavailable(address);
    // The service reports an opened bridge from within openLine; a bridge that cannot be opened is
    // not reported at all.
    services_.ftdi->openLine(address);
}

void ConnectionManager::Impl::tcpLineConnected(const IoLine::Ptr& line) {
    LOG(INFO) << "TCP line connected: " << line->id();
    enterLine(line);
}

void ConnectionManager::Impl::ftdiLineConnected(const IoLine::Ptr& line) {
    LOG(INFO) << "Line connected: " << line->id();
    enterLine(line);
}

void ConnectionManager::Impl::enterLine(const IoLine::Ptr& line) {
    const QString id = line->id();
    {
        std::lock_guard lock(lineLock_);
        lines_.insert(id, line);
    }
    Q_EMIT owner_->deviceBeforeConnected(id);
    Q_EMIT owner_->deviceConnected(id);
}

void ConnectionManager::Impl::disconnectLine(const QString& address) {
    if (address.startsWith(kUsbScheme))
        disconnectUsbLine(address);
    else if (address.startsWith(kFtdiScheme))
        disconnectFtdiLine(address);
    else if (address.startsWith(kTcpScheme))
        disconnectTcpLine(address);
}

void ConnectionManager::Impl::disconnectTcpLine(const QString& address) {
    std::lock_guard lock(lineLock_);
    auto it = lines_.find(address);
    if (it == lines_.end()) {
        LOG(WARNING) << "Disconnect event for unconnected line: " << address;
        return;
    }
    if (services_.tcp)
        services_.tcp->closeLine(it.value());
    lines_.erase(it);
    Q_EMIT owner_->deviceDisconnected(address);
    Q_EMIT owner_->deviceRemoved(address);
}

void ConnectionManager::Impl::disconnectUsbLine(const QString& address) {
    {
        std::lock_guard lock(lineLock_);
        if (lines_.remove(address) == 0) {
            LOG(WARNING) << "Disconnect event for unconnected line: " << address;
            return;
        }
    }
    Q_EMIT owner_->deviceDisconnected(address);
}

void ConnectionManager::Impl::disconnectFtdiLine(const QString& address) {
    {
        std::lock_guard lock(lineLock_);
        auto it = lines_.find(address);
        if (it == lines_.end()) {
            LOG(WARNING) << "Disconnect event for unconnected line: " << address;
            return;
        }
        if (services_.ftdi)
            services_.ftdi->closeLine(it.value());
        lines_.erase(it);
    }
    Q_EMIT owner_->deviceDisconnected(address);
}

void ConnectionManager::Impl::onUsbHotplug(const std::string& address, HotplugEvent event) {
    try {
        const QString id = QString::fromStdString(address);
        if (event == HotplugEvent::Attached) {
            {
                std::lock_guard lock(requestLock_);
                LOG(INFO) << "New usb device attached: " << id;
                attachedUsb_.insert(id);
            }
            Q_EMIT owner_->deviceAttached(id);
        } else {
            forgetAttached(attachedUsb_, id);
            disconnectUsbLine(id);
            Q_EMIT owner_->deviceRemoved(id);
        }
    } catch (const std::exception& e) {
        LOG(WARNING) << "Exception in usb hotplug handler: " << e.what();
    }
}

void ConnectionManager::Impl::onFtdiHotplug(const std::string& address, HotplugEvent event) {
    try {
        const QString id = QString::fromStdString(address);
        if (event == HotplugEvent::Attached) {
            {
                std::lock_guard lock(requestLock_);
                LOG(INFO) << "New ftdi device attached: " << id;
                attachedFtdi_.insert(id);
            }
            Q_EMIT owner_->deviceAttached(id);
        } else {
            forgetAttached(attachedFtdi_, id);
            disconnectFtdiLine(id);
            Q_EMIT owner_->deviceRemoved(id);
        }
    } catch (const std::exception& e) {
        LOG(WARNING) << "Exception in usb hotplug handler: " << e.what();
    }
}

void ConnectionManager::Impl::forgetAttached(std::set<QString>& attached, const QString& address) {
    std::lock_guard lock(requestLock_);
    attached.erase(address);
}

IoLine::Ptr ConnectionManager::Impl::getLine(const QString& address) const {
    std::lock_guard lock(lineLock_);
    return lines_.value(address);
}

QStringList ConnectionManager::Impl::attachedLines() const {
    std::lock_guard lock(requestLock_);
    QStringList result;
    for (const auto& address : attachedUsb_)
        result << address;
    for (const auto& address : attachedFtdi_)
        result << address;
    return result;
}

ConnectionManager::ConnectionManager(LineServices services) : impl_(std::make_unique<Impl>(this, std::move(services))) {}

ConnectionManager::~ConnectionManager() = default;

void ConnectionManager::start() {
    impl_->start();
}

void ConnectionManager::stop() {
    impl_->stop();
}

void ConnectionManager::connectLine(const QString& address) {
    impl_->connectLine(address);
}

void ConnectionManager::disconnectLine(const QString& address) {
    impl_->disconnectLine(address);
}

IoLine::Ptr ConnectionManager::getLine(const QString& address) const {
    return impl_->getLine(address);
}

QStringList ConnectionManager::attachedLines() const {
    return impl_->attachedLines();
}
