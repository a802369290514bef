/*
 * Speaks the DataLink protocol to a server over TCP or TLS, with blocking calls built on
 * asynchronous operations so that each can time out. useTls() comes before open(), which connects,
 * shakes hands if a TLS context is set, and exchanges IDs. After that, write() sends records and
 * acknowledgement() reads the answers, while streamEnds() asks what the server already holds.
 * Failures go through fail(), which keeps the reason and closes the connection, so the client has
 * to be opened again after one.
 */
#include "relay/datalink/datalinkclient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/date_time/gregorian/gregorian.hpp>
#include <cstring>
#include <fstream>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <regex>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The largest answer read: an INFO STREAMS document of many thousands of streams fits.
constexpr size_t kMaxData = 64u << 20;
constexpr size_t kReadChunk = 64u << 10;

std::string describe(const boost::system::error_code& ec) {
    if (ec == asio::error::timed_out)
        return "no answer in time";
    // A peer that drops a TLS connection without the closing message shows up as a truncated
    // stream, which means the same to the user as a plain end.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return "the server closed the connection";
    return ec.message();
}

} // namespace

DataLinkClient::DataLinkClient(std::chrono::milliseconds timeout) : timeout_(timeout), socket_(io_) {}

DataLinkClient::~DataLinkClient() { close(); }

// The TLS stream refers to socket_, so it goes first. Unread input is dropped too, or the next
// connection would take it for its own server's answer.
void DataLinkClient::close() {
    secure_.reset();
    boost::system::error_code ignored;
    socket_.close(ignored);
    input_.clear();
    inputAt_ = 0;
}

// Always returns false, so that a caller can fail and return in one statement.
bool DataLinkClient::fail(const std::string& reason) {
    error_ = reason;
    close();
    return false;
}

// Runs one asynchronous operation to its end or until the timeout. The time counts for each
// operation anew, so a long answer that arrives in several reads may take longer in all.
template <class Start> boost::system::error_code DataLinkClient::perform(Start&& start) {
    std::optional<boost::system::error_code> result;
    start([&result](const boost::system::error_code& ec) { result = ec; });
    // An io_context that has run out of work stays stopped until it is restarted.
    io_.restart();
    io_.run_for(timeout_);
    if (result)
        return *result;
    // Too slow: closing the socket ends the operation, whose handler still runs.
    boost::system::error_code ignored;
    socket_.close(ignored);
    // The handler writes to result and to variables of the caller, all on the stack, so it has to
    // run before this returns.
    io_.restart();
    io_.run();
    return asio::error::timed_out;
}

// Prepares the context for later calls of open(); an empty caFile means the system's authorities.
// The context is built aside and stored only when complete, so a failure leaves an earlier one in
// place.
bool DataLinkClient::useTls(const std::string& caFile) {
    auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(asio::ssl::verify_peer);
    boost::system::error_code ec;
    if (caFile.empty()) {
        context->set_default_verify_paths(ec);
        if (ec)
            return fail("the system's certificate authorities: " + ec.message());
    } else {
        // Tried first to tell a file that cannot be read from one that holds no certificate.
        if (!std::ifstream(caFile))
            return fail(caFile + ": no readable file");
        context->load_verify_file(caFile, ec);
        if (ec)
            return fail(caFile + ": no PEM certificate of an authority (" + ec.message() + ")");
    }
    tls_ = std::move(context);
    return true;
}

std::string DataLinkClient::tlsVersion() const {
    return secure_ ? SSL_get_version(secure_->native_handle()) : std::string();
}

// Any earlier connection is closed first. Success means that the server has identified itself and
// grants writing, not just that it could be reached.
bool DataLinkClient::open(const std::string& host, uint16_t port, const std::string& clientId) {
    close();
    error_.clear();
    if (!connect(host, port) || (tls_ && !handshake(host, port)))
        return false;
    if (!send("ID " + clientId, {}))
        return false;
    const auto answer = receive();
    if (!answer)
        return false;
    if (answer->header.rfind("ID ", 0) != 0)
        return fail("not a DataLink server: it answers \"" + answer->header.substr(0, 80) + "\"");
    // Kept even if the check below fails. WRITE must stand as a word of its own between blanks or
    // at the end, so "NOWRITE" does not count.
    serverId_ = answer->header.substr(3);
    // The server names WRITE among its capabilities when this client may write.
    if (!std::regex_search(serverId_, std::regex("(^|\\s)WRITE(\\s|$)")))
        return fail("the server does not let this client write (" + serverId_ + ")");
    return true;
}

bool DataLinkClient::connect(const std::string& host, uint16_t port) {
    const std::string where = host + ":" + std::to_string(port);
    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    const auto addresses = resolver.resolve(host, std::to_string(port), ec);
    if (ec)
        return fail(host + ": " + ec.message());
    // Tries the resolved addresses in turn, all within one timeout. The inner lambda drops the
    // endpoint, as perform() wants a handler that takes only the error.
    ec = perform([&](auto done) { asio::async_connect(socket_, addresses, [done](const auto& ec, const auto&) { done(ec); }); });
    if (ec)
        return fail(where + ": " + describe(ec));
    // Small packets go out at once instead of waiting to be merged. An error here is ignored, as
    // the connection works without it.
    socket_.set_option(tcp::no_delay(true), ec);
    return true;
}

bool DataLinkClient::handshake(const std::string& host, uint16_t port) {
    const std::string where = host + ":" + std::to_string(port);
    secure_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tls_);
    SSL* ssl = secure_->native_handle();
    // The certificate must be the host's: its name, or its address when it is given as one.
    boost::system::error_code notAnAddress;
    // Only tests whether the host is written as an address; the result itself is not needed.
    asio::ip::make_address(host, notAnAddress);
    if (notAnAddress) {
        // The server name sent in the handshake may only be a host name, so an address skips it
        // and is compared with the certificate's addresses instead.
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    }
    const auto ec = perform([&](auto done) { secure_->async_handshake(asio::ssl::stream_base::client, done); });
    if (!ec)
        return true;
    // Looked at first because a refused certificate also fails the handshake, and its own reason
    // says more than the general TLS error.
    if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK)
        return fail(where + ": the server's certificate is refused: " + X509_verify_cert_error_string(verified));
    return fail(where + ": TLS handshake: " + describe(ec));
}

bool DataLinkClient::send(const std::string& header, std::span<const std::byte> data) {
    // After a failure the first reason is repeated, so that later calls do not hide it behind "not
    // connected".
    if (!isOpen())
        return fail(error_.empty() ? "not connected" : error_);
    // The packet gives the header's length in a single byte.
    if (header.size() > 255)
        return fail("header too long");
    // A packet is "DL", the length byte, the header and the data: for the header "ID abc" the
    // third byte is 6. It is sent from this string, which stays alive because perform() returns
    // only after the handler has run.
    std::string packet;
    packet.reserve(3 + header.size() + data.size());
    packet += "DL";
    packet += char(uint8_t(header.size()));
    packet += header;
    packet.append(reinterpret_cast<const char*>(data.data()), data.size());
    const auto ec = perform([&](auto done) {
        const auto written = [done](const auto& ec, size_t) { done(ec); };
        if (secure_)
            asio::async_write(*secure_, asio::buffer(packet), written);
        else
            asio::async_write(socket_, asio::buffer(packet), written);
    });
    if (ec)
        return fail("sending: " + describe(ec));
    return true;
}

// Copies the next size bytes of the stream, reading more only when the buffer holds too few. Bytes
// beyond them stay in input_ from inputAt_ on for the next call, since one read may bring several
// packets.
bool DataLinkClient::readFully(char* into, size_t size) {
    while (input_.size() - inputAt_ < size) {
        input_.erase(0, inputAt_);
        inputAt_ = 0;
        const size_t had = input_.size();
        // Room for at least one chunk, or for everything still missing if that is more.
        input_.resize(had + std::max(kReadChunk, size - had));
        size_t got = 0;
        const auto ec = perform([&](auto done) {
            const auto read = [done, &got](const auto& ec, size_t n) {
                got = n;
                done(ec);
            };
            const auto buffer = asio::buffer(input_.data() + had, input_.size() - had);
            if (secure_)
                secure_->async_read_some(buffer, read);
            else
                socket_.async_read_some(buffer, read);
        });
        // Cuts the buffer back to what really arrived, also after an error, when got may be 0.
        input_.resize(had + got);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            return fail("the server closed the connection");
        if (ec)
            return fail("receiving: " + describe(ec));
    }
    std::memcpy(into, input_.data() + inputAt_, size);
    inputAt_ += size;
    return true;
}

// Takes the next packet in the order the server sent them, whatever it answers. A caller therefore
// has to read the answers in the order of its requests.
std::optional<DataLinkClient::Packet> DataLinkClient::receive() {
    if (!isOpen()) {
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
    // char may be signed; without the cast a length above 127 would turn negative.
    packet.header.resize(uint8_t(pre[2]));
    if (!readFully(packet.header.data(), packet.header.size()))
        return std::nullopt;
    // OK, ERROR and INFO headers end with the size of the data that follows.
    static const std::regex sized("^(OK|ERROR|INFO)\\s.*?(\\d+)$");
    std::smatch m;
    // The lazy middle part leaves the whole last number to the second group: "OK 1234 56" gives
    // 56, where a greedy one would leave just 6. Headers of other kinds, such as ID, bring no
    // data.
    if (std::regex_match(packet.header, m, sized)) {
        const unsigned long long size = std::stoull(m[2].str());
        // Checked before the resize, so that an announced size alone cannot claim the memory.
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

// Only sends and does not wait, so several records may be on their way before their answers are
// read. The A in the header asks the server for an acknowledgement, which acknowledgement() picks
// up.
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
    // The first number is returned to the caller, the second is the size of the data that
    // receive() has already read.
    static const std::regex ok("^OK (\\d+) \\d+$");
    std::smatch m;
    if (std::regex_match(answer->header, m, ok))
        return std::stoull(m[1].str());
    // The header of a refusal only says ERROR; the server's explanation is in the data, of which
    // 200 characters are enough for a message.
    if (answer->header.rfind("ERROR", 0) == 0)
        fail("the server refused a record: " + answer->data.substr(0, 200));
    else
        fail("unexpected answer to a write: \"" + answer->header.substr(0, 80) + "\"");
    return std::nullopt;
}

// Must not be called while acknowledgements are outstanding: receive() would return one of those,
// and the call would fail.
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
    // The blank after the name keeps an element such as StreamList from matching.
    static const std::regex element("<Stream\\s([^>]*)>");
    static const std::regex name("\\bName=\"([^\"]*)\"");
    static const std::regex end("\\bLatestPacketDataEndTime=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(answer->data.begin(), answer->data.end(), element); it != std::sregex_iterator(); ++it) {
        // A named copy, because the matches below point into it.
        const std::string attributes = (*it)[1].str();
        std::smatch n, e;
        // A stream without a name or an end time, or with a time that cannot be parsed, is left
        // out of the map and does not fail the call.
        if (!std::regex_search(attributes, n, name) || !std::regex_search(attributes, e, end))
            continue;
        if (const auto micros = parseTime(e[1].str()))
            ends[n[1].str()] = *micros;
    }
    return ends;
}

// Gives microseconds since 1970, taking the time as UTC with or without the Z.
// "1970-01-02T00:00:01.5" is 86401 seconds and a half, so 86401500000.
std::optional<int64_t> DataLinkClient::parseTime(const std::string& text) {
    static const std::regex iso("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?Z?$");
    std::smatch m;
    if (!std::regex_match(text, m, iso))
        return std::nullopt;
    try {
        // Throws for a day that does not exist, such as 30 February, which ends in the catch below
        // as no time.
        const boost::gregorian::date day(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]));
        const int64_t days = (day - boost::gregorian::date(1970, 1, 1)).days();
        int64_t micros = ((days * 24 + std::stoi(m[4])) * 60 + std::stoi(m[5])) * 60 + std::stoi(m[6]);
        micros *= 1000000;
        if (m[7].matched) {
            std::string fraction = m[7].str();
            // Pads or cuts the fraction to six digits: "5" becomes 500000 and "1234567" becomes
            // 123456.
            fraction.resize(6, '0');
            micros += std::stoll(fraction.substr(0, 6));
        }
        return micros;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
