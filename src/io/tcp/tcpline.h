#pragma once

#include "common/bytes.h"
#include "io/ioline.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>

// How long a TCP line waits for a connection, and how the kernel watches it once made, so that a
// pulled cable or a recorder gone from the network is noticed in seconds, not in the kernel's
// quarter of an hour of retransmissions:
// - a connect that has not completed within connectTimeout fails ("Connection timed out");
// - keepalive probes go out after keepAliveIdle without traffic, every keepAliveInterval, and
//   keepAliveProbes unanswered ones break the connection (an idle dead link: 5 + 3 x 2 = 11 s);
// - data left unacknowledged for userTimeout breaks it too (TCP_USER_TIMEOUT).
struct TcpLinkTiming {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::seconds keepAliveIdle{5};
    std::chrono::seconds keepAliveInterval{2};
    int keepAliveProbes = 3;
    std::chrono::milliseconds userTimeout{10000};
};

// One TCP connection to a recorder. All completions run on the I/O thread of the service's
// io_context. The socket, the buffers and the callbacks live in a channel shared with the
// completion handlers, so a line can be destroyed at any time without waiting for the I/O thread:
// handlers that run later find the line closing and deliver nothing.
class TcpLine : public IoLine, public std::enable_shared_from_this<TcpLine> {
public:
    using Ptr = std::shared_ptr<TcpLine>;
    using Endpoint = boost::asio::ip::tcp::endpoint;
    using ConnectHandler = std::function<void(const boost::system::error_code& error)>;

    // A read takes all the socket holds, up to this much.
    static constexpr size_t kReadBufferSize = 65536;
    static constexpr size_t kInitialWriteBufferSize = 1024;

    // The line keeps the io_context alive, so that its socket never outlives it.
    TcpLine(const QString& address, std::shared_ptr<boost::asio::io_context> context, TcpLinkTiming timing = TcpLinkTiming());
    ~TcpLine() override;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    bool isReadPending() const override;
    bool isWritePending() const override;
    void setReadCallback(ReadCallback callback) override;
    void setWriteCallback(WriteCallback callback) override;
    // Reads up to 2048 bytes into the line's own buffer (the caller's is not used). While the
    // connection is lost the read waits, pending, for the reconnection.
    void startRead(const std::span<std::byte>& buffer) override;
    void startWrite(const std::span<const std::byte>& data) override;
    // Both cancel every outstanding socket operation and clear both pending flags.
    void cancelRead() override;
    void cancelWrite() override;
    QString id() const override { return id_; }
    // Closes the connection as a broken one: the service reconnects it.
    void reportUnresponsive() override;

    // For the service: (re)connects the socket; `handler` runs on the I/O thread, with
    // boost::asio::error::timed_out when the connect took longer than the connect time-out.
    void asyncConnect(const Endpoint& endpoint, ConnectHandler handler);
    // For the service, after a successful reconnection: errors are reported again, and a read
    // started while the line was lost begins now.
    void connectionRestored();
    // The connection is broken and not yet restored.
    bool isLost() const;

private:
    struct Channel;

    void startSocketRead();
    static void readDone(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line,
                         const boost::system::error_code& error, size_t size);
    static void writeDone(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line,
                          const boost::system::error_code& error);
    // Closes the socket and emits lineError, once per connection.
    static void reportError(const std::shared_ptr<Channel>& channel, const std::weak_ptr<TcpLine>& line);

    // Keepalive and the user time-out on the connected socket; called with the channel's lock held.
    static void watchConnection(boost::asio::ip::tcp::socket& socket, const TcpLinkTiming& timing);

    const QString id_;
    const TcpLinkTiming timing_;
    std::shared_ptr<boost::asio::io_context> context_;
    std::shared_ptr<Channel> channel_;
};
