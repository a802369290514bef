/*
 * Moves lines between two tables keyed by address: pending_ while an attempt is running or
 * awaited, connected_ once it is over. open() enters a line as pending and lineConnected moves it
 * on; a later break goes through lineConnectionLost, scheduleReconnect, reconnect and
 * lineReconnected, the last three repeating until an attempt succeeds or dispose() takes the line
 * out. Handlers hold lines weakly and look them up again under lock_, so one that arrives late
 * does nothing. Signals are emitted with lock_ released. Nothing completes until start() has
 * launched the I/O thread.
 */
#include "io/tcp/tcplineservice.h"

#include "common/contract.h"
#include "log.h"

#include <boost/asio/ip/address_v4.hpp>

TcpLineService::TcpLineService(ReconnectTiming timing, TcpLinkTiming linkTiming)
    : timing_(timing), linkTiming_(linkTiming), context_(std::make_shared<boost::asio::io_context>()) {}

TcpLineService::~TcpLineService() {
    // Handlers capture a bare this, so the thread has to be joined before the tables they use are
    // emptied.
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
    // After stop() the context stays in its stopped state, in which run() returns at once;
    // restart() clears that, so the service can be started again.
    context_->restart();
    // Without the guard run() would return as soon as no operation was outstanding, and the thread
    // would end before the first open().
    workGuard_.emplace(context_->get_executor());
    thread_ = std::thread([context = context_.get()] {
        // A handler that throws must not take the program down: the thread goes on with the next.
        for (;;) {
            try {
                // Returns normally once stop() has stopped the context. After an exception run()
                // may be called again without a restart.
                context->run();
                return;
            } catch (const std::exception& e) {
                LOG(ERROR) << "TCP I/O thread: " << e.what();
            }
        }
    });
}

void TcpLineService::stop() {
    LOG(TRACE) << "";
    if (!running_)
        return;
    // Stopping the context makes run() return without waiting for connects, reads or timers still
    // outstanding; releasing the guard alone would leave join() waiting for them. Must not be
    // called from a signal handler, since those run on the thread being joined.
    context_->stop();
    workGuard_.reset();
    thread_.join();
    running_ = false;
}

TcpLine::Endpoint TcpLineService::endpointOf(const LineAddress& address) {
    return TcpLine::Endpoint(boost::asio::ip::address_v4(address.ipv4()), address.port());
}

TcpLine::Ptr TcpLineService::open(const QString& address) {
    const LineAddress parsed = LineAddress::fromString(address);
    MORVEL_EXPECTS(parsed.scheme() == LineAddress::Scheme::Tcp);
    return open(parsed);
}

TcpLine::Ptr TcpLineService::open(const LineAddress& lineAddress) {
    MORVEL_EXPECTS(lineAddress.scheme() == LineAddress::Scheme::Tcp);
    const QString address = lineAddress.toString();
    LOG(DEBUG) << "Connecting: " << address;
    auto line = std::make_shared<TcpLine>(address, context_, linkTiming_);
    std::weak_ptr<TcpLine> weakLine = line;
    // The slot is stored in the line's own signal, so a strong pointer captured here would keep
    // the line alive for good.
    auto errorConnection = line->lineError.connect([this, address, weakLine] { lineConnectionLost(address, weakLine); });

    std::lock_guard lock(lock_);
    // Assigning to the scoped_connection disconnects the slot of an earlier line opened for the
    // same address.
    lineErrorConnections_[address] = std::move(errorConnection);
    reconnections_.erase(address);
    connected_.erase(address);
    // Entered before the connect starts, because lineConnected ignores a line it does not find
    // here.
    pending_[address] = line;
    line->asyncConnect(endpointOf(lineAddress), [this, address, weakLine](const boost::system::error_code& error) {
        lineConnected(error, address, weakLine);
    });
    return line;
}

// Tells a current completion from a stale one: after dispose() there is no entry, and after a
// second open() of the address the entry is another line. An expired weak pointer locks to null,
// which matches no entry. The result is then null and the callers give up.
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
        // From here the service holds the line only weakly, so it lives on only if someone else
        // owns it; the local pointer keeps it through the signal below.
        connected_[address] = line;
    }
    // A failed first attempt is reported and not retried; only a line lost later enters the
    // reconnect cycle. The lock is already released, so a subscriber may call open() or dispose(),
    // which take it themselves.
    if (error) {
        LOG(WARNING) << "TCP Connection error: " << error.message();
        connectFailedSignal(address, QString::fromStdString(error.message()));
    } else {
        // Logged by whoever takes the line up, as lines of every kind are.
        LOG(DEBUG) << "TCP connection made: " << address;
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
    // Emitted without the lock, as a subscriber may dispose of the line in response; that is why
    // the table is searched again afterwards.
    connectionLostSignal(address);
    std::lock_guard lock(lock_);
    // Disposed while the loss was being reported.
    auto it = connected_.find(address);
    if (it == connected_.end() || it->second.lock() != line)
        return;
    connected_.erase(it);
    // Moves the line to pending_, whose strong pointer keeps it alive between attempts even if its
    // other owners let go.
    scheduleReconnect(address, line);
}

void TcpLineService::scheduleReconnect(const QString& address, const TcpLine::Ptr& line) {
    pending_[address] = line;
    // The entry is reused from one failure to the next, so the backoff and the log throttle
    // remember earlier attempts. Only the first failure after a loss finds it empty.
    auto& reconnection = reconnections_[address];
    if (!reconnection)
        reconnection = std::make_unique<Reconnection>(*context_, timing_);
    // Setting the expiry cancels any wait still on the timer, so it has to come before async_wait.
    reconnection->timer.expires_after(reconnection->backoff.nextDelay());
    std::weak_ptr<TcpLine> weakLine = line;
    // Destroying or resetting the timer ends the wait with an error, and then no attempt is made.
    reconnection->timer.async_wait([this, address, weakLine](const boost::system::error_code& error) {
        if (!error)
            reconnect(address, weakLine);
    });
}

void TcpLineService::reconnect(const QString& address, const std::weak_ptr<TcpLine>& weakLine) {
    std::lock_guard lock(lock_);
    // A timer that had already expired when the line was disposed still delivers success, so the
    // error check in the wait handler is not enough.
    TcpLine::Ptr line = pendingLine(address, weakLine);
    if (!line)
        return;
    ++reconnectAttempts_;
    // The line is named by its address's canonical text, which always parses.
    line->asyncConnect(endpointOf(LineAddress::fromString(address)), [this, address, weakLine](const boost::system::error_code& error) {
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
            // An empty result means this failure is not logged. A count of 1 gives the plain
            // message, while 5 adds that five attempts failed since the last record.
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
        // Drops the backoff with the timer, so the next loss starts again from the first delay.
        reconnections_.erase(address);
        connected_[address] = line;
    }
    LOG(INFO) << "TCP line reconnected: " << address;
    // Subscribers hear of the reconnection before connectionRestored() lets a waiting read begin.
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
    // Erasing the Reconnection destroys its timer and so cancels a wait for the next attempt.
    if (pending != pending_.end() && pending->second == line) {
        pending_.erase(pending);
        reconnections_.erase(address);
        // Ends a reconnect attempt in progress.
        line->cancelRead();
    }
}

// A line of another kind casts to null, which dispose() ignores.
void TcpLineService::closeLine(const IoLine::Ptr& line) {
    dispose(std::dynamic_pointer_cast<TcpLine>(line));
}

boost::signals2::connection TcpLineService::subscribeLineConnected(LineHandler handler) {
    return connectedSignal.connect([handler = std::move(handler)](const TcpLine::Ptr& line) { handler(line); });
}

boost::signals2::connection TcpLineService::subscribeConnectFailed(FailureHandler handler) {
    return connectFailedSignal.connect(std::move(handler));
}

boost::signals2::connection TcpLineService::subscribeConnectionLost(AddressHandler handler) {
    return connectionLostSignal.connect(std::move(handler));
}

boost::signals2::connection TcpLineService::subscribeConnectionRestored(AddressHandler handler) {
    return reconnectedSignal.connect(std::move(handler));
}
