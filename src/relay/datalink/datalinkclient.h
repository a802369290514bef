#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

// One DataLink connection to a ring server, blocking, every wait bounded by the timeout. Packets
// are "DL", a header length byte, the header, then as many data bytes as the header says. Writes
// may be pipelined: the server answers each WRITE with its flag A, in order, with OK and the
// packet's id in the ring or ERROR and a reason. Optionally over TLS (1.2 or newer), the server's
// certificate and host name verified. Any failure closes the connection; error() says why. Used
// by one thread.
class DataLinkClient {
public:
    explicit DataLinkClient(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~DataLinkClient();
    DataLinkClient(const DataLinkClient&) = delete;
    DataLinkClient& operator=(const DataLinkClient&) = delete;

    // Connections from now on go over TLS, trusting the authorities of the PEM file `caFile` (none:
    // the system's); false with error() when the file cannot be read.
    bool useTls(const std::string& caFile = {});
    bool usesTls() const { return tls_ != nullptr; }
    // The TLS version of the connection ("TLSv1.3"); empty without TLS.
    std::string tlsVersion() const;

    // Connects (with TLS: handshakes, refusing a certificate that is not trusted or not the
    // host's) and exchanges ID packets; false when the server is not reachable, is no DataLink
    // server or does not let this client write.
    bool open(const std::string& host, uint16_t port, const std::string& clientId);
    void close();
    bool isOpen() const { return socket_.is_open(); }
    // The server's answer to ID ("DataLink v1.1 (…) :: … WRITE").
    const std::string& serverId() const { return serverId_; }

    // Per stream id the end of the ring's newest packet (microseconds since 1970), from INFO
    // STREAMS; none when it could not be asked or read.
    std::optional<std::map<std::string, int64_t>> streamEnds();
    // Sends a miniSEED record of `streamId` ("NET_STA_LOC_CHA/MSEED") asking for an acknowledgement.
    bool write(const std::string& streamId, int64_t startMicros, int64_t endMicros, std::span<const std::byte> record);
    // Waits for the acknowledgement of the oldest write not yet acknowledged: the ring's packet id.
    std::optional<uint64_t> acknowledgement();

    const std::string& error() const { return error_; }

    // The header of a packet and its data, as read.
    struct Packet {
        std::string header;
        std::string data;
    };
    // "2027-01-04T18:15:00.123456Z" (the fraction optional) as microseconds since 1970.
    static std::optional<int64_t> parseTime(const std::string& text);

private:
    bool connect(const std::string& host, uint16_t port);
    bool handshake(const std::string& host, uint16_t port);
    bool send(const std::string& header, std::span<const std::byte> data);
    std::optional<Packet> receive();
    bool readFully(char* into, size_t size);
    // Begins an operation with `start(done)` and runs it for at most the timeout: the error it
    // ended with, or timed_out (the socket closed) when it took longer.
    template <class Start> boost::system::error_code perform(Start&& start);
    bool fail(const std::string& reason);

    const std::chrono::milliseconds timeout_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::unique_ptr<boost::asio::ssl::context> tls_; // none: plain TCP
    std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> secure_; // over socket_, with TLS
    std::string input_; // received, not yet read from inputAt_ on
    size_t inputAt_ = 0;
    std::string serverId_;
    std::string error_;
};
