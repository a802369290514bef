/*
 * Turns queued connect requests into open lines, and what the line services report into Qt
 * signals. One thread takes the requests in turn, parses each address and has the service of its
 * scheme open it. A line that is usable at once is entered in the table on that thread; any other
 * is entered when its service reports it connected. A requested disconnect, an unplugged device
 * and a failed announcement share one removal path, where taking the line out of the table decides
 * who closes and announces it. One mutex guards the requests, the running flag and the attached
 * addresses, the other the table of lines.
 */
#include "io/connectionmanager.h"

#include "io/ftdi/ftdilineservice.h"
#include "io/ftdi/libftdidriver.h"
#include "io/lineaddress.h"
#include "io/libusb/libusblineservice.h"
#include "io/tcp/tcplineservice.h"
#include "log.h"

#include <QList>
#include <QMap>
#include <boost/signals2/connection.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

LineServices LineServices::standard() {
    LineServices services;
    try {
        // A constructor that throws leaves the pointer null, so each later use of a service has to
        // test for null.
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
    Impl(ConnectionManager* owner, const LineServices& services);
    ~Impl();

    void start();
    void stop();
    void connectLine(const QString& address);
    void disconnectLine(const QString& address);
    IoLine::Ptr getLine(const QString& address) const;
    QStringList attachedLines() const;

private:
    using Scheme = LineAddress::Scheme;

    // What the manager keeps for one scheme.
    struct Kind {
        // Null when the program has no service for the scheme.
        LineService::Ptr service;
        std::set<QString> attached; // guarded by requestLock_: addresses reported attached by hotplug
    };

    void subscribe(Scheme scheme, LineService& service);
    void eventLoop();
    // Opens the line; gives the reason when it cannot.
    void connect(const QString& text);
    void open(const LineAddress& address);
    // A line reported usable: entered in the table and announced.
    void enterLine(const IoLine::Ptr& line);
    // A receiver of the line's announcement failed: the line is disconnected and reported failed.
    void failEnteredLine(const QString& id, const std::string& what);
    void disconnect(Scheme scheme, const QString& address);
    void onHotplug(Scheme scheme, const std::string& address, HotplugEvent event);

    ConnectionManager* const owner_;
    // The constructor enters the three schemes and no entry is added or removed later, so the map
    // and its service pointers are read without a lock.
    std::map<Scheme, Kind> kinds_; // in the order the services start
    // The handlers capture this, so the connections must be cut before the members they use are
    // destroyed.
    std::vector<boost::signals2::scoped_connection> subscriptions_;

    mutable std::mutex requestLock_;
    // Guarded by requestLock_. Requests are taken from the front, and an address queued twice is
    // opened twice.
    QList<QString> requests_;
    std::condition_variable wakeUp_;

    mutable std::mutex lineLock_;
    // Guarded by lineLock_ and keyed by the line's own id, so a lookup needs exactly that text.
    QMap<QString, IoLine::Ptr> lines_;

    // Joinable from start() until stop() has joined it.
    std::thread thread_;
    bool running_ = false; // guarded by requestLock_
};

// Subscribes before start() starts the services, so that the devices reported by a first hotplug
// poll already find their receiver.
ConnectionManager::Impl::Impl(ConnectionManager* owner, const LineServices& services) : owner_(owner) {
    kinds_[Scheme::Usb].service = services.usb;
    kinds_[Scheme::Tcp].service = services.tcp;
    kinds_[Scheme::Ftdi].service = services.ftdi;
    for (auto& [scheme, kind] : kinds_)
        if (kind.service)
            subscribe(scheme, *kind.service);
}

void ConnectionManager::Impl::subscribe(Scheme scheme, LineService& service) {
    // The way in for lines whose service does not open at once: open() leaves them alone, and they
    // reach the table from here.
    subscriptions_.emplace_back(service.subscribeLineConnected([this, scheme](const IoLine::Ptr& line) {
        LOG(INFO) << LineAddress::schemeName(scheme).toUpper() << " line connected: " << line->id();
        enterLine(line);
    }));
    subscriptions_.emplace_back(service.subscribeConnectFailed(
        [this](const QString& address, const QString& reason) { Q_EMIT owner_->deviceConnectionFailed(address, reason); }));
    subscriptions_.emplace_back(
        service.subscribeConnectionLost([this](const QString& address) { Q_EMIT owner_->lineConnectionLost(address); }));
    subscriptions_.emplace_back(
        service.subscribeConnectionRestored([this](const QString& address) { Q_EMIT owner_->lineConnectionRestored(address); }));
    subscriptions_.emplace_back(service.subscribeHotplug(
        [this, scheme](const std::string& address, HotplugEvent event) { onHotplug(scheme, address, event); }));
}

ConnectionManager::Impl::~Impl() {
    bool running;
    {
        // The flag is copied out because stop() locks the same mutex, which is not recursive.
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

// Requests queued before this call are kept and handled as soon as the thread runs. It must not be
// called again before stop(): assigning to a thread that is still joinable terminates the program.
void ConnectionManager::Impl::start() {
    LOG(INFO) << "Starting connection manager";
    for (const auto& [scheme, kind] : kinds_)
        if (kind.service)
            kind.service->start();
    // Held while the thread is created: eventLoop() begins by taking this lock, so it first looks
    // at running_ after the flag is set.
    std::lock_guard lock(requestLock_);
    running_ = true;
    thread_ = std::thread([this] { eventLoop(); });
}

// Must not be called by a receiver running on the request thread, which would then wait for itself
// in join(). Requests not yet taken stay queued, and a later start() handles them.
void ConnectionManager::Impl::stop() {
    LOG(INFO) << "Stopping connection manager";
    for (auto kind = kinds_.rbegin(); kind != kinds_.rend(); ++kind)
        if (kind->second.service)
            kind->second.service->stop();
    LOG(INFO) << "Line services are stopped now";
    {
        // The flag changes under the lock so that the loop cannot miss the wake-up between testing
        // its condition and falling asleep. A second call finds the flag cleared and leaves
        // without joining again.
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
        // Testing running_ before each request lets stop() take effect after the one being opened
        // instead of after the whole queue.
        while (running_ && !requests_.isEmpty()) {
            const QString address = requests_.takeFirst();
            // Opening takes time and announces the line: hotplug reports and new requests need
            // not wait for it, and no receiver is called with the lock held.
            lock.unlock();
            connect(address);
            lock.lock();
        }
    }
    LOG(TRACE) << "Stop";
}

// Each kind of failure, whether a malformed address, a missing service or an exception from
// opening, ends up in one reason and is reported in one place. An empty reason means the line is
// open or its service will report on it.
void ConnectionManager::Impl::connect(const QString& text) {
    QString reason;
    try {
        const LineAddress::Parsed parsed = LineAddress::parse(text);
        if (!parsed)
            reason = parsed.reason;
        else if (!kinds_.at(parsed.address->scheme()).service)
            reason = LineService::tr("no line service for %1 addresses").arg(LineAddress::prefix(parsed.address->scheme()));
        else
            open(*parsed.address);
    } catch (const std::exception& e) {
        reason = QString::fromStdString(e.what());
    }
    if (reason.isEmpty())
        return;
    LOG(WARNING) << "Unable to connect line: " << text << ": " << reason;
    Q_EMIT owner_->deviceConnectionFailed(text, reason);
}

void ConnectionManager::Impl::open(const LineAddress& address) {
    const LineService::Ptr& service = kinds_.at(address.scheme()).service;
    IoLine::Ptr line = service->openLine(address);
    // Caught in connect(), which makes the text the reason of the failure signal.
    if (!line)
        throw std::runtime_error(LineService::tr("the line cannot be opened").toStdString());
    if (!service->opensAtOnce())
        return; // reported by the service once it is usable
    LOG(INFO) << "Line connected: " << line->id();
    // Here the receivers run on the request thread, so a slow one holds up the requests behind it.
    enterLine(line);
}

void ConnectionManager::Impl::enterLine(const IoLine::Ptr& line) {
    const QString id = line->id();
    {
        // The line goes into the table before it is announced, so that a receiver can already
        // fetch it with getLine(). A line with the same id is replaced.
        std::lock_guard lock(lineLock_);
        lines_.insert(id, line);
    }
    // Runs on a service's thread, where nothing else would catch what a receiver throws.
    try {
        Q_EMIT owner_->deviceBeforeConnected(id);
        Q_EMIT owner_->deviceConnected(id);
    } catch (const std::exception& e) {
        failEnteredLine(id, e.what());
    }
}

// Called from a catch block, whose own try no longer covers it, hence the second try for what the
// receivers of these signals throw.
void ConnectionManager::Impl::failEnteredLine(const QString& id, const std::string& what) {
    bool stillConnected;
    {
        std::lock_guard lock(lineLock_);
        stillConnected = lines_.contains(id);
    }
    // Disconnected while it was announced: its receivers found it gone.
    const QString reason = stillConnected ? QString::fromStdString(what)
                                          : LineService::tr("the line was disconnected while it was being connected");
    LOG(WARNING) << "Unable to connect line: " << id << ": " << what;
    try {
        // The scheme is read back from the id, as enterLine() is not told which service the line
        // came from.
        if (stillConnected)
            disconnect(LineAddress::fromString(id).scheme(), id);
        Q_EMIT owner_->deviceConnectionFailed(id, reason);
    } catch (const std::exception& e) {
        LOG(ERROR) << "Unable to report the failed connection of " << id << ": " << e.what();
    }
}

// Parsing first brings the address into its canonical form, the key of the table, so another
// spelling of the same address finds its line too. The signals are emitted on the caller's thread.
void ConnectionManager::Impl::disconnectLine(const QString& address) {
    const LineAddress::Parsed parsed = LineAddress::parse(address);
    if (!parsed) {
        LOG(WARNING) << "Disconnect event for unconnected line: " << address;
        return;
    }
    disconnect(parsed.address->scheme(), parsed.address->toString());
}

void ConnectionManager::Impl::disconnect(Scheme scheme, const QString& address) {
    IoLine::Ptr line;
    {
        std::lock_guard lock(lineLock_);
        // Finding and removing are one step under the lock. When an unplugging and a request meet,
        // one of them gets the line and the other gets null, so the line is closed and announced
        // as disconnected once.
        line = lines_.take(address);
    }
    if (!line) {
        LOG(WARNING) << "Disconnect event for unconnected line: " << address;
        return;
    }
    const LineService::Ptr& service = kinds_.at(scheme).service;
    if (service)
        service->closeLine(line);
    // Lets go of the line before the announcement, so that this reference does not keep the device
    // open while receivers react. If it was the last one, the line is destroyed here.
    line.reset();
    // Where the service detects removal, deviceRemoved is left to onHotplug(), which emits it
    // after this returns; otherwise it follows below.
    Q_EMIT owner_->deviceDisconnected(address);
    // A recorder that hotplug does not watch is gone for us once its line is.
    if (!service || !service->detectsRemoval())
        Q_EMIT owner_->deviceRemoved(address);
}

void ConnectionManager::Impl::onHotplug(Scheme scheme, const std::string& address, HotplugEvent event) {
    try {
        const QString id = QString::fromStdString(address);
        {
            // The set is updated before any signal, so a receiver that calls attachedLines() sees
            // the new state. The lock ends with this block because attachedLines() takes it as
            // well.
            std::lock_guard lock(requestLock_);
            std::set<QString>& attached = kinds_.at(scheme).attached;
            if (event == HotplugEvent::Attached) {
                LOG(INFO) << "New " << LineAddress::schemeName(scheme) << " device attached: " << id;
                attached.insert(id);
            } else {
                // An unplugged recorder is no longer offered as attached.
                attached.erase(id);
            }
        }
        if (event == HotplugEvent::Attached) {
            Q_EMIT owner_->deviceAttached(id);
        } else {
            // A device that was attached but never connected has no line in the table: this logs a
            // warning, and deviceRemoved is still emitted.
            disconnect(scheme, id);
            Q_EMIT owner_->deviceRemoved(id);
        }
    } catch (const std::exception& e) {
        LOG(WARNING) << "Exception in usb hotplug handler: " << e.what();
    }
}

// Gives null for an unknown address. Unlike disconnectLine() it does not parse, so the address
// must be in canonical form. The caller shares ownership and may hold the line beyond its
// disconnection.
IoLine::Ptr ConnectionManager::Impl::getLine(const QString& address) const {
    std::lock_guard lock(lineLock_);
    return lines_.value(address);
}

// The result is a copy, which later hotplug reports do not change.
QStringList ConnectionManager::Impl::attachedLines() const {
    std::lock_guard lock(requestLock_);
    QStringList result;
    for (const auto& [scheme, kind] : kinds_)
        for (const auto& address : kind.attached)
            result << address;
    return result;
}

// The new object's address is only stored and captured at this point; the request thread does not
// exist until start().
ConnectionManager::ConnectionManager(LineServices services) : impl_(std::make_unique<Impl>(this, services)) {}

// Defined here because unique_ptr needs the complete Impl to delete it. Members go before the
// QObject base, so signals emitted while Impl stops still have a live sender.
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
