#pragma once

#include "io/lineservice.h"
#include "io/tcp/reconnectpacing.h"
#include "io/tcp/tcpline.h"

#include <QString>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

// Opens "tcp://host:port" lines, runs the one I/O thread on which every TCP completion and every
// signal of this service is delivered, and reconnects lines whose connection breaks: without an
// attempt limit, but with a growing pause between attempts and a sparing log.
class TcpLineService : public LineService {
public:
    using Ptr = std::shared_ptr<TcpLineService>;

    explicit TcpLineService(ReconnectTiming timing = ReconnectTiming(), TcpLinkTiming linkTiming = TcpLinkTiming());
    ~TcpLineService() override;
    TcpLineService(const TcpLineService&) = delete;
    TcpLineService& operator=(const TcpLineService&) = delete;

    void start() override;
    void stop() override;

    // Starts connecting; the outcome comes as connectedSignal or connectFailedSignal. The line is
    // named by the address's canonical text.
    TcpLine::Ptr open(const LineAddress& address);
    // The same for an address as text; throws std::runtime_error with the reason when it is
    // malformed. The address must be a TCP one.
    TcpLine::Ptr open(const QString& address);
    // The line is being disconnected: it is never reconnected again. It closes when its last
    // owner releases it.
    void dispose(const TcpLine::Ptr& line);

    IoLine::Ptr openLine(const LineAddress& address) override { return open(address); }
    void closeLine(const IoLine::Ptr& line) override;
    bool opensAtOnce() const override { return false; }
    bool detectsRemoval() const override { return false; }
    boost::signals2::connection subscribeLineConnected(LineHandler handler) override;
    boost::signals2::connection subscribeConnectFailed(FailureHandler handler) override;
    boost::signals2::connection subscribeConnectionLost(AddressHandler handler) override;
    boost::signals2::connection subscribeConnectionRestored(AddressHandler handler) override;

    // Reconnect attempts started so far (a diagnostic: lets tests see attempts that fail silently).
    uint64_t reconnectAttemptCount() const { return reconnectAttempts_.load(); }

    boost::signals2::signal<void(const TcpLine::Ptr&)> connectedSignal;
    // The address and why the first attempt failed.
    boost::signals2::signal<void(const QString& address, const QString& reason)> connectFailedSignal;
    // Once per loss; the service then retries until the line is reconnected or disposed.
    boost::signals2::signal<void(const QString&)> connectionLostSignal;
    boost::signals2::signal<void(const QString&)> reconnectedSignal;

private:
    // A lost line waiting for, or running, its next reconnect attempt.
    struct Reconnection {
        Reconnection(boost::asio::io_context& context, const ReconnectTiming& timing)
            : timer(context), backoff(timing), logThrottle(timing.logInterval) {}
        boost::asio::steady_timer timer;
        ReconnectBackoff backoff;
        FailureLogThrottle logThrottle;
    };

    static TcpLine::Endpoint endpointOf(const LineAddress& address);
    void lineConnected(const boost::system::error_code& error, const QString& address, const std::weak_ptr<TcpLine>& line);
    void lineConnectionLost(const QString& address, const std::weak_ptr<TcpLine>& line);
    // Called with lock_ held.
    void scheduleReconnect(const QString& address, const TcpLine::Ptr& line);
    void reconnect(const QString& address, const std::weak_ptr<TcpLine>& line);
    void lineReconnected(const boost::system::error_code& error, const QString& address, const std::weak_ptr<TcpLine>& line);
    // Called with lock_ held: the line whose attempt is in progress for this address, if it is `line`.
    TcpLine::Ptr pendingLine(const QString& address, const std::weak_ptr<TcpLine>& line) const;

    const ReconnectTiming timing_;
    const TcpLinkTiming linkTiming_;
    std::shared_ptr<boost::asio::io_context> context_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;

    // Guards the tables below: open and dispose run on other threads than the I/O thread.
    mutable std::mutex lock_;
    std::map<QString, TcpLine::Ptr> pending_;                 // attempt in progress: strong
    std::map<QString, std::weak_ptr<TcpLine>> connected_;     // first attempt done: weak
    std::map<QString, std::unique_ptr<Reconnection>> reconnections_;
    std::map<QString, boost::signals2::scoped_connection> lineErrorConnections_;

    std::atomic<uint64_t> reconnectAttempts_{0};
    std::thread thread_;
    bool running_ = false;
};
