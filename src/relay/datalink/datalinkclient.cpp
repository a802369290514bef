#include "relay/datalink/datalinkclient.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <regex>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The largest answer read: an INFO STREAMS document of many thousands of streams fits.
constexpr size_t kMaxData = 64u << 20;

} // namespace

DataLinkClient::~DataLinkClient() { close(); }

void DataLinkClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool DataLinkClient::fail(const std::string& reason) {
    error_ = reason;
    close();
    return false;
}

bool DataLinkClient::open(const std::string& host, uint16_t port, const std::string& clientId) {
    close();
    error_.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
        return fail(host + ": " + ::gai_strerror(rc));
    std::string reason = "no address";
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        timeval tv{};
        tv.tv_sec = timeout_.count() / 1000;
        tv.tv_usec = (timeout_.count() % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            fd_ = fd;
        else {
            reason = std::strerror(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (fd_ < 0)
        return fail(host + ":" + std::to_string(port) + ": " + reason);
    if (!send("ID " + clientId, {}))
        return false;
    const auto answer = receive();
    if (!answer)
        return false;
    if (answer->header.rfind("ID ", 0) != 0)
        return fail("not a DataLink server: it answers \"" + answer->header.substr(0, 80) + "\"");
    serverId_ = answer->header.substr(3);
    // The server names WRITE among its capabilities when this client may write.
    if (!std::regex_search(serverId_, std::regex("(^|\\s)WRITE(\\s|$)")))
        return fail("the server does not let this client write (" + serverId_ + ")");
    return true;
}

bool DataLinkClient::send(const std::string& header, std::span<const std::byte> data) {
    if (fd_ < 0)
        return fail(error_.empty() ? "not connected" : error_);
    if (header.size() > 255)
        return fail("header too long");
    std::string packet;
    packet.reserve(3 + header.size() + data.size());
    packet += "DL";
    packet += char(uint8_t(header.size()));
    packet += header;
    packet.append(reinterpret_cast<const char*>(data.data()), data.size());
    size_t sent = 0;
    while (sent < packet.size()) {
        const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(std::string("sending: ") + (n < 0 ? std::strerror(errno) : "closed"));
        sent += size_t(n);
    }
    return true;
}

bool DataLinkClient::readFully(char* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, into + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return fail("the server closed the connection");
        if (n < 0)
            return fail(std::string("receiving: ") +
                        (errno == EAGAIN || errno == EWOULDBLOCK ? "no answer in time" : std::strerror(errno)));
        got += size_t(n);
    }
    return true;
}

std::optional<DataLinkClient::Packet> DataLinkClient::receive() {
    if (fd_ < 0) {
        fail(error_.empty() ? "not connected" : error_);
        return std::nullopt;
    }
    char pre[3];
    if (!readFully(pre, 3))
        return std::nullopt;
    if (pre[0] != 'D' || pre[1] != 'L') {
        fail("the server sent no DataLink packet");
        return std::nullopt;
    }
    Packet packet;
    packet.header.resize(uint8_t(pre[2]));
    if (!readFully(packet.header.data(), packet.header.size()))
        return std::nullopt;
    // OK, ERROR and INFO headers end with the size of the data that follows.
    static const std::regex sized("^(OK|ERROR|INFO)\\s.*?(\\d+)$");
    std::smatch m;
    if (std::regex_match(packet.header, m, sized)) {
        const unsigned long long size = std::stoull(m[2].str());
        if (size > kMaxData) {
            fail("the server announces " + m[2].str() + " bytes");
            return std::nullopt;
        }
        packet.data.resize(size);
        if (!readFully(packet.data.data(), packet.data.size()))
            return std::nullopt;
    }
    return packet;
}

bool DataLinkClient::write(const std::string& streamId, int64_t startMicros, int64_t endMicros,
                           std::span<const std::byte> record) {
    return send("WRITE " + streamId + " " + std::to_string(startMicros) + " " + std::to_string(endMicros) + " A " +
                    std::to_string(record.size()),
                record);
}

std::optional<uint64_t> DataLinkClient::acknowledgement() {
    const auto answer = receive();
    if (!answer)
        return std::nullopt;
    static const std::regex ok("^OK (\\d+) \\d+$");
    std::smatch m;
    if (std::regex_match(answer->header, m, ok))
        return std::stoull(m[1].str());
    if (answer->header.rfind("ERROR", 0) == 0)
        fail("the server refused a record: " + answer->data.substr(0, 200));
    else
        fail("unexpected answer to a write: \"" + answer->header.substr(0, 80) + "\"");
    return std::nullopt;
}

std::optional<std::map<std::string, int64_t>> DataLinkClient::streamEnds() {
    if (!send("INFO STREAMS", {}))
        return std::nullopt;
    const auto answer = receive();
    if (!answer)
        return std::nullopt;
    if (answer->header.rfind("INFO STREAMS", 0) != 0) {
        fail("unexpected answer to INFO STREAMS: \"" + answer->header.substr(0, 80) + " " + answer->data.substr(0, 200) + "\"");
        return std::nullopt;
    }
    // <Stream Name="…" … LatestPacketDataEndTime="…" …/>, attributes in any order.
    std::map<std::string, int64_t> ends;
    static const std::regex element("<Stream\\s([^>]*)>");
    static const std::regex name("\\bName=\"([^\"]*)\"");
    static const std::regex end("\\bLatestPacketDataEndTime=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(answer->data.begin(), answer->data.end(), element); it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1].str();
        std::smatch n, e;
        if (!std::regex_search(attributes, n, name) || !std::regex_search(attributes, e, end))
            continue;
        if (const auto micros = parseTime(e[1].str()))
            ends[n[1].str()] = *micros;
    }
    return ends;
}

std::optional<int64_t> DataLinkClient::parseTime(const std::string& text) {
    static const std::regex iso("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?Z?$");
    std::smatch m;
    if (!std::regex_match(text, m, iso))
        return std::nullopt;
    try {
        const boost::gregorian::date day(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
        const int64_t days = (day - boost::gregorian::date(1970, 1, 1)).days();
        int64_t micros = ((days * 24 + std::stoi(m[4])) * 60 + std::stoi(m[5])) * 60 + std::stoi(m[6]);
        micros *= 1000000;
        if (m[7].matched) {
            std::string fraction = m[7].str();
            fraction.resize(6, '0');
            micros += std::stoll(fraction.substr(0, 6));
        }
        return micros;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
