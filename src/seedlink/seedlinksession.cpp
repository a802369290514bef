/*
 * Turns a client's command lines into replies and the store's packets into version 3 or version 4
 * bytes, without touching a socket: what it produces queues in `outputs_` until takeOutputs()
 * hands it over. During the handshake, STATION, SELECT, DATA and TIME build up `requests_`; end()
 * turns those into a starting point and moves the phase on to real-time or dial-up. From there
 * pullPackets() walks a single cursor through the store's numbering and queues what the requests
 * select, until END is sent, the client says BYE or it falls behind the ring.
 */
#include "seedlink/seedlinksession.h"

#include "log.h"
#include "seedlink/globpattern.h"
#include "seedlink/seedlinktime.h"
#include "seedlink/seedlinkusers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Counts alone do not bound the memory, so station() and select() also hold the sum over all of a
// client's requests to kMaxRequestBytes.
constexpr size_t kMaxStationRequests = 1000;
constexpr size_t kMaxSelectors = 100;
// The format that selectors are matched against. queuePacket() writes the same two characters into
// its version 4 header, so the two have to agree.
const std::string kFormat = "2D";
// What a request or selector holds besides its text.
constexpr size_t kRequestOverhead = 96;
// Charged on top of the text, so that many tiny patterns count too: 100 selectors of 5 characters
// each come to 100 * (5 + 80) = 8500 bytes.
constexpr size_t kSelectorOverhead = 80;
// Unwanted packets read in a row before the store's index is asked where the next wanted one is.
constexpr size_t kSkipsBeforeLookup = 16;
// INFO CONNECTIONS shows this much of what each client sent.
constexpr size_t kDescribedText = 64;
constexpr size_t kDescribedPatterns = 8;

// `length` must be at least 3, or the subtraction wraps round. With 64, a text of 65 characters
// keeps its first 61 and ends in "...".
std::string clipped(const std::string& text, size_t length) {
    return text.size() <= length ? text : text.substr(0, length - 3) + "...";
}

// Lowest byte first, whatever the machine's own order: 512 in 4 bytes is 00 02 00 00.
void putLe(std::string& out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// from_chars takes neither a plus sign nor leading spaces, and `end` has to reach the end of the
// text, so "+5", " 5" and "5x" all give nullopt.
std::optional<uint64_t> decimal(const std::string& text) {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The two highest numbers mean "unset" and "all" to clients.
    if (ec != std::errc() || end != text.data() + text.size() || value >= UINT64_MAX - 1)
        return std::nullopt;
    return value;
}

// The cast matters: toupper() is undefined for negative values, which bytes from 0x80 up become
// where char is signed.
std::string upper(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

SeedLinkSession::SeedLinkSession(PacketStore& store, const SeedLinkServerInfo& server, ConnectionsView connections,
                                 const SeedLinkUsers* users)
    : store_(store), server_(server), connections_(std::move(connections)), users_(users) {}

// The exchange leaves the queue empty, so an output is handed over once, and in the order it was
// queued.
std::vector<SeedLinkSession::Output> SeedLinkSession::takeOutputs() { return std::exchange(outputs_, {}); }

void SeedLinkSession::text(std::string line) { outputs_.push_back({Output::Kind::Text, std::move(line)}); }

void SeedLinkSession::ok() { text("OK\r\n"); }

// A version 3 client sees the code and message only after CAPABILITIES EXTREPLY; until then it
// gets a bare ERROR line. Callers pass both regardless and need not know the version.
void SeedLinkSession::error(const std::string& code, const std::string& message) {
    if (v4_)
        text("ERROR " + code + " " + message + "\r\n");
    else if (extendedReplies_)
        text("ERROR\r" + code + " " + message + "\r\n");
    else
        text("ERROR\r\n");
}

// Once closing, lines that still come in are dropped without a reply.
void SeedLinkSession::handleLine(const CommandLineSplitter::Line& line) {
    if (closing_)
        return;
    // After dial-up's END only BYE counts.
    if (phase_ == Phase::Done) {
        if (SeedLinkCommand::parse(line.text).verb == "BYE") {
            closing_ = true;
            closeReason_ = "BYE";
        }
        return;
    }
    // The text of an overlong line is not parsed at all; the session stays as it was and goes on
    // with the next line.
    if (line.tooLong) {
        error("LIMIT", "command line longer than " + std::to_string(CommandLineSplitter::kMaxLineLength) + " characters");
        return;
    }
    command(SeedLinkCommand::parse(line.text));
}

// The order of the checks carries the rules: BYE and INFO are taken while packets flow, whereas
// the rest belongs to the handshake and is refused from END on.
void SeedLinkSession::command(const SeedLinkCommand& c) {
    const std::string& verb = c.verb;
    if (verb == "BYE") {
        closing_ = true;
        closeReason_ = "BYE";
        return;
    }
    if (verb == "INFO")
        return info(c);
    if (phase_ != Phase::Handshake)
        return error("UNEXPECTED", "only INFO and BYE are taken after END");
    if (verb == "HELLO")
        return hello();
    if (verb == "SLPROTO")
        return slproto(c);
    // Reached by any other command, even one that is then refused or unknown. HELLO and INFO have
    // returned before this line, so SLPROTO is still accepted after them.
    commandsSeen_ = true;
    if (verb == "USERAGENT") {
        userAgent_.clear();
        for (const std::string& word : c.arguments)
            userAgent_ += (userAgent_.empty() ? "" : " ") + word;
        userAgent_ = clipped(userAgent_, kDescribedText);
        return ok();
    }
    if (verb == "CAPABILITIES") {
        if (v4_)
            return error("UNSUPPORTED", "CAPABILITIES belongs to version 3");
        for (const std::string& word : c.arguments)
            if (upper(word) == "EXTREPLY")
                extendedReplies_ = true;
        return ok();
    }
    if (verb == "AUTH")
        return auth(c);
    if (verb == "STATION")
        return station(c);
    if (verb == "SELECT")
        return select(c);
    if (verb == "DATA")
        return data(c, false);
    if (verb == "FETCH") {
        if (v4_)
            return error("UNSUPPORTED", "version 4 asks for dial-up with ENDFETCH");
        return data(c, true);
    }
    if (verb == "TIME") {
        if (v4_)
            return error("UNSUPPORTED", "version 4 takes a time window with DATA");
        return time(c);
    }
    // `dialUpRequested_` remembers an earlier FETCH, or a TIME with an end, so a plain END can
    // start a dial-up too.
    if (verb == "END")
        return end(dialUpRequested_);
    if (verb == "ENDFETCH")
        return end(true);
    // Closing here keeps the header lines that follow an HTTP request from each being answered as
    // an unknown command.
    if (verb == "OPTIONS" || verb == "GET" || verb == "HEAD" || verb == "POST" || verb == "PUT" || verb == "DELETE" ||
        verb == "TRACE" || verb == "CONNECT") {
        error("UNSUPPORTED", "HTTP " + verb + " is not served here");
        closing_ = true;
        closeReason_ = "HTTP request";
        return;
    }
    error("UNSUPPORTED", "unknown command \"" + verb + "\"");
}

void SeedLinkSession::hello() {
    text(server_.helloLine() + "\r\n" + server_.organization + "\r\n");
}

void SeedLinkSession::slproto(const SeedLinkCommand& c) {
    // Only a version 4 client sends SLPROTO: it reads its refusal as version 4 writes it.
    const auto refuse = [&](const std::string& code, const std::string& message) {
        text("ERROR " + code + " " + message + "\r\n");
    };
    if (c.arguments.size() != 1)
        return refuse("ARGUMENTS", "SLPROTO takes one version");
    if (commandsSeen_)
        return refuse("UNEXPECTED", "SLPROTO comes before any other command but HELLO");
    const std::string& version = c.arguments[0];
    if (version == "4.0" || version == "4") {
        v4_ = true;
    } else if (version == "3.0" || version == "3.1" || version == "3") {
        v4_ = false;
    } else {
        return refuse("UNSUPPORTED", "protocol version " + version + " is not served (3.1 and 4.0 are)");
    }
    // Set only on success: after a refused "4.1" the client may still ask for 4.0, but an accepted
    // version is final.
    commandsSeen_ = true;
    ok();
}

bool SeedLinkSession::visible(const std::string& stationId) const {
    // Without a user list every station is public. `user_` is empty until a login succeeds, so
    // maySee() is then asked about the anonymous client.
    return users_ == nullptr || users_->maySee(user_, stationId);
}

std::vector<PacketStore::StationSummary> SeedLinkSession::visibleStations() const {
    std::vector<PacketStore::StationSummary> all = store_.stations();
    std::erase_if(all, [&](const PacketStore::StationSummary& s) { return !visible(s.id()); });
    return all;
}

void SeedLinkSession::station(const SeedLinkCommand& c) {
    std::string pattern;
    if (v4_) {
        if (c.arguments.size() != 1)
            return error("ARGUMENTS", "STATION takes one station ID pattern");
        pattern = upper(c.arguments[0]);
    } else {
        if (c.arguments.empty() || c.arguments.size() > 2)
            return error("ARGUMENTS", "STATION takes a station code and a network code");
        // Version 3 gives the station before the network: "STATION ANMO IU" becomes "IU_ANMO", and
        // "STATION ANMO" alone becomes "*_ANMO", a wildcard that the check for unknown stations
        // lets pass.
        pattern = (c.arguments.size() == 2 ? upper(c.arguments[1]) : std::string("*")) + "_" + upper(c.arguments[0]);
    }
    StationRequest request;
    request.pattern = pattern;
    if (requests_.size() >= kMaxStationRequests || requestBytes() + request.cost() > kMaxRequestBytes)
        return error("LIMIT", "too many STATION commands (at most " + std::to_string(kMaxRequestBytes) +
                                  " bytes of patterns for one client)");
    // A station hidden from this user gets the same reply as one that does not exist, so the
    // answer does not give it away. The check uses the user of this moment: AUTH has to come
    // before a STATION that names a restricted station exactly.
    if (!hasWildcard(pattern) && !(visible(pattern) && store_.hasStation(pattern))) {
        request.refused = true;
        // The refused request is kept as a marker, so that the SELECT and DATA lines meant for it
        // are refused as well and do not change the station before it. end() drops it.
        requests_.push_back(std::move(request));
        return error("ARGUMENTS", "unknown station " + pattern);
    }
    requests_.push_back(std::move(request));
    ok();
}

// The request that SELECT, DATA and TIME apply to: the latest STATION. A version 3 client that
// sent none gets one for all stations, and `singleStation_` notes that no END will follow; version
// 4 gets null. The pointer holds only until `requests_` next grows.
SeedLinkSession::StationRequest* SeedLinkSession::currentRequest() {
    if (requests_.empty()) {
        if (v4_)
            return nullptr;
        singleStation_ = true;
        requests_.push_back(wildcardRequest());
    }
    return &requests_.back();
}

void SeedLinkSession::select(const SeedLinkCommand& c) {
    StationRequest* request = currentRequest();
    if (!request)
        return error("UNEXPECTED", "SELECT needs a STATION first");
    if (request->refused)
        return error("UNEXPECTED", "the STATION before was refused");
    if (c.arguments.empty()) {
        if (v4_)
            return error("ARGUMENTS", "empty SELECT is not allowed in v4");
        // In version 3 an empty SELECT takes back the selectors given so far for this station.
        request->selectors.clear();
        return ok();
    }
    if (request->selectors.size() + c.arguments.size() > kMaxSelectors)
        return error("LIMIT", "too many SELECT patterns for one station");
    // Worked out from the raw arguments before they are parsed, so a list over the limit is
    // refused without building its selectors.
    size_t added = 0;
    for (const std::string& argument : c.arguments)
        added += argument.size() + kSelectorOverhead;
    if (requestBytes() + added > kMaxRequestBytes)
        return error("LIMIT", "too many SELECT patterns (at most " + std::to_string(kMaxRequestBytes) +
                                  " bytes of patterns for one client)");
    // Parsed into a list of their own first: if the third of four patterns is bad, none of the
    // four is added.
    std::vector<StreamSelector> parsed;
    for (const std::string& argument : c.arguments) {
        std::string reason;
        auto selector = v4_ ? StreamSelector::parseV4(argument, reason) : StreamSelector::parseV3(argument, reason);
        if (!selector)
            return error("ARGUMENTS", reason);
        parsed.push_back(*selector);
    }
    request->selectors.insert(request->selectors.end(), parsed.begin(), parsed.end());
    ok();
}

std::optional<uint64_t> SeedLinkSession::sequenceFromV3(const std::string& hex) const {
    if (hex.empty() || hex.size() > 6)
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (ec != std::errc() || end != hex.data() + hex.size())
        return std::nullopt;
    // Version 3 numbers are the low 24 bits of ours: the latest number that ends so, up to the next.
    const uint64_t next = store_.next();
    uint64_t full = (next & ~uint64_t(0xffffff)) | value;
    if (full > next && full >= 0x1000000)
        full -= 0x1000000;
    return full;
}

void SeedLinkSession::data(const SeedLinkCommand& c, bool dialUp) {
    // Read before currentRequest(), which adds a request to an empty list.
    const bool implicit = requests_.empty() && !v4_;
    StationRequest* request = currentRequest();
    if (!request)
        return error("UNEXPECTED", "DATA needs a STATION first");
    if (request->refused)
        return error("UNEXPECTED", "the STATION before was refused");
    const size_t maxArguments = v4_ ? 3 : 2;
    if (c.arguments.size() > maxArguments)
        return error("ARGUMENTS", "too many arguments");
    // The arguments go into a copy, written back once all of them are good: a valid number
    // followed by a bad time leaves the request as it was.
    StationRequest parsed = *request;
    if (!c.arguments.empty()) {
        const std::string& first = c.arguments[0];
        if (v4_ && upper(first) == "ALL") {
            parsed.all = true;
        } else {
            const auto sequence = v4_ ? decimal(first) : sequenceFromV3(first);
            if (!sequence)
                return error("ARGUMENTS", "bad sequence number \"" + first + "\"");
            // The packet with this number is itself wanted: sending starts at it, not after it.
            parsed.sequence = sequence;
        }
    }
    if (v4_ && c.arguments.size() >= 2) {
        parsed.startNs = seedlinktime::parseIso(c.arguments[1]);
        if (!parsed.startNs)
            return error("ARGUMENTS", "bad start time \"" + c.arguments[1] + "\" (YYYY-MM-DDThh:mm:ss[.f]Z)");
        if (c.arguments.size() == 3) {
            parsed.endNs = seedlinktime::parseIso(c.arguments[2]);
            if (!parsed.endNs || *parsed.endNs <= *parsed.startNs)
                return error("ARGUMENTS", "bad end time \"" + c.arguments[2] + "\"");
        }
    } else if (!v4_ && c.arguments.size() == 2) {
        // Version 3's time of the last packet received: the number says where to go on.
        if (!seedlinktime::parseCommaSeparated(c.arguments[1]))
            return error("ARGUMENTS", "bad time \"" + c.arguments[1] + "\" (YYYY,MM,DD,hh,mm,ss)");
    }
    *request = parsed;
    if (dialUp)
        dialUpRequested_ = true;
    // Version 3 without STATION: the command itself starts the transfer.
    if (implicit || (singleStation_ && requests_.size() == 1))
        return end(dialUpRequested_);
    ok();
}

void SeedLinkSession::time(const SeedLinkCommand& c) {
    // command() lets only version 3 come here, so currentRequest() does not return null.
    const bool implicit = requests_.empty();
    StationRequest* request = currentRequest();
    if (request->refused)
        return error("UNEXPECTED", "the STATION before was refused");
    if (c.arguments.empty() || c.arguments.size() > 2)
        return error("ARGUMENTS", "TIME takes a start and an optional end time");
    const auto start = seedlinktime::parseCommaSeparated(c.arguments[0]);
    std::optional<int64_t> stop;
    if (c.arguments.size() == 2)
        stop = seedlinktime::parseCommaSeparated(c.arguments[1]);
    if (!start || (c.arguments.size() == 2 && (!stop || *stop <= *start)))
        return error("ARGUMENTS", "bad time window (YYYY,MM,DD,hh,mm,ss)");
    // `all` makes end() look from the oldest packet held, even if an earlier DATA gave a number;
    // the window then picks the packets. Without an end time the transfer goes on in real time.
    request->startNs = start;
    request->endNs = stop;
    request->all = true;
    // A window with an end is a request for what is held, then END.
    if (stop)
        dialUpRequested_ = true;
    if (implicit || (singleStation_ && requests_.size() == 1))
        return end(dialUpRequested_);
    ok();
}

// The checks that need no password come first, so over a connection where logins are refused the
// password is never compared.
void SeedLinkSession::auth(const SeedLinkCommand& c) {
    if (!users_)
        return error("UNSUPPORTED", "no authentication here: every station is public");
    if (c.arguments.empty() || upper(c.arguments[0]) != "USERPASS")
        return error("UNSUPPORTED", "only AUTH USERPASS is supported");
    if (c.arguments.size() != 3)
        return error("ARGUMENTS", "AUTH USERPASS takes a user name and a password");
    if (!peer_.authRefusal.empty())
        return error("UNAUTHORIZED", peer_.authRefusal);
    // Cleared before the attempt: a failed or postponed login leaves the client anonymous, even if
    // an earlier one had succeeded.
    user_.clear();
    switch (users_->authenticate(c.arguments[1], c.arguments[2], peer_.address)) {
    case SeedLinkUsers::Verdict::Accepted:
        break;
    case SeedLinkUsers::Verdict::Busy:
        return error("LIMIT", "too many logins at once: try again in a second");
    case SeedLinkUsers::Verdict::Refused:
        return error("AUTH", "authentication failed");
    }
    user_ = c.arguments[1];
    ok();
}

// Fixes where sending starts and changes the phase. The first loop gives each request the lowest
// number it may be sent, the second moves requests with a time window forward, and the cursor ends
// up at the smallest of them.
void SeedLinkSession::end(bool dialUp) {
    std::erase_if(requests_, [](const StationRequest& r) { return r.refused; });
    if (requests_.empty()) {
        if (v4_)
            return error("UNEXPECTED", "no station was requested");
        requests_.push_back(wildcardRequest());
    }
    const uint64_t oldest = store_.oldest();
    const uint64_t next = store_.next();
    cursor_ = next;
    // With packets 1000 to 4999 held, next() is 5000: ALL or a bare start time gives 1000, number
    // 3000 stays, 200 becomes 1000, 9000 becomes 5000, and a request with neither gives 5000, new
    // packets only. A number along with a start time keeps the number as its lower bound.
    for (StationRequest& request : requests_) {
        if (request.all || (request.startNs && !request.sequence))
            request.firstSequence = oldest;
        else if (request.sequence)
            // Older than the ring: from the oldest held; beyond the newest: from the next to come.
            request.firstSequence = std::clamp(*request.sequence, oldest, next);
        else
            request.firstSequence = next;
        cursor_ = std::min(cursor_, request.firstSequence);
    }
    // The cached values are positions in `requests_`, which may just have shifted; wants() fills
    // the cache afresh in the loop below.
    requestOfStation_.clear();
    // A window starts where the store's index by time says its first packet is, not at the oldest.
    cursor_ = next;
    for (StationRequest& request : requests_) {
        if (request.startNs || request.endNs)
            request.firstSequence = store_.nextInWindow(
                request.firstSequence,
                [&](const std::string& stationId, const std::string& streamId) { return wants(stationId, streamId, &request); },
                request.startNs, request.endNs);
        cursor_ = std::min(cursor_, request.firstSequence);
    }
    phase_ = dialUp ? Phase::DialUp : Phase::RealTime;
    // Fixed now: packets appended during a dial-up lie beyond it and are not sent, so the transfer
    // ends even on a busy server.
    dialUpEnd_ = next;
}

SeedLinkSession::StationRequest SeedLinkSession::wildcardRequest() {
    StationRequest request;
    request.pattern = "*";
    return request;
}

// The first matching request owns the station: after "IU_*", a later "IU_ANMO" gets nothing. The
// answer is cached per station, -1 standing for no match, which saves matching up to a thousand
// patterns for each packet. The cache holds only while `requests_` stays unchanged.
const SeedLinkSession::StationRequest* SeedLinkSession::requestFor(const std::string& stationId) const {
    auto [found, added] = requestOfStation_.try_emplace(stationId, -1);
    if (added)
        for (size_t i = 0; i < requests_.size(); ++i)
            if (globMatch(requests_[i].pattern, stationId)) {
                found->second = int(i);
                break;
            }
    return found->second < 0 ? nullptr : &requests_[size_t(found->second)];
}

// With `request` given, the stream must belong to that very request, so that a station matched by
// two patterns is not looked up under the window of the one that does not own it. Owners are
// compared by address, so callers pass elements of `requests_`, not copies.
bool SeedLinkSession::wants(const std::string& stationId, const std::string& streamId, const StationRequest* request) const {
    const StationRequest* owner = requestFor(stationId);
    return owner && (!request || owner == request) && visible(stationId) && streamSelected(owner->selectors, streamId, kFormat);
}

// The result is only a place to go on from: the look-up for requests without a window does not
// regard their `firstSequence`, which pullPackets() checks on the packet itself.
uint64_t SeedLinkSession::nextWanted() const {
    // Requests without a time window in one look-up; each with a window in its own.
    uint64_t next = store_.nextWanted(cursor_, [this](const std::string& stationId, const std::string& streamId) {
        const StationRequest* owner = requestFor(stationId);
        return owner && !owner->startNs && !owner->endNs && wants(stationId, streamId, owner);
    });
    for (const StationRequest& request : requests_)
        if (request.startNs || request.endNs)
            next = std::min(next, store_.nextInWindow(
                                      std::max(cursor_, request.firstSequence),
                                      [&](const std::string& stationId, const std::string& streamId) {
                                          return wants(stationId, streamId, &request);
                                      },
                                      request.startNs, request.endNs));
    return next;
}

// Mirrors the sum in select(): a fixed charge for the request and for each selector, plus the text
// they hold.
size_t SeedLinkSession::StationRequest::cost() const {
    size_t bytes = kRequestOverhead + pattern.size();
    for (const StreamSelector& selector : selectors)
        bytes += kSelectorOverhead + selector.streamPattern.size() + selector.formatPattern.size();
    return bytes;
}

size_t SeedLinkSession::requestBytes() const {
    size_t bytes = 0;
    for (const StationRequest& request : requests_)
        bytes += request.cost();
    return bytes;
}

// Done takes three things: every request has an end, the cursor has passed all that is stored, and
// the clock has reached the latest end. A single request without an end keeps the stream open.
bool SeedLinkSession::windowDone() const {
    int64_t latest = 0;
    for (const StationRequest& request : requests_) {
        if (!request.endNs)
            return false;
        latest = std::max(latest, *request.endNs);
    }
    return !requests_.empty() && cursor_ >= store_.next() && seedlinktime::now() >= latest;
}

// Version 4 writes "SE", the format, 4 bytes of length, 8 of sequence number, 1 for the length of
// the station ID and the ID itself; version 3 writes "SL" and six hex digits. The record follows
// unchanged.
void SeedLinkSession::queuePacket(const SeedLinkPacket& packet) {
    std::string bytes;
    if (v4_) {
        const std::string id = packet.stationId();
        // The fixed part is 4 + 4 + 8 + 1 = 17 bytes, so a packet of IU_ANMO takes 17 + 7 + 512 =
        // 536.
        bytes.reserve(17 + id.size() + SeedLinkPacket::kRecordLength);
        bytes += "SE2D";
        putLe(bytes, SeedLinkPacket::kRecordLength, 4);
        putLe(bytes, packet.sequence, 8);
        bytes += char(id.size());
        bytes += id;
    } else {
        bytes.reserve(8 + SeedLinkPacket::kRecordLength);
        // Eight characters and the terminator, which is not sent. The mask keeps the number to six
        // digits: packet 0x1000005 goes out as "SL000005", and sequenceFromV3() finds the full
        // number again.
        char header[9];
        std::snprintf(header, sizeof header, "SL%06X", unsigned(packet.sequence & 0xffffff));
        bytes.append(header, 8);
    }
    bytes.append(reinterpret_cast<const char*>(packet.record.data()), packet.record.size());
    ++packets_;
    bytes_ += bytes.size();
    outputs_.push_back({Output::Kind::Binary, std::move(bytes)});
}

// True once at most: it sets `closing_`, and the first check then answers false. A cursor exactly
// at the oldest packet has lost nothing.
bool SeedLinkSession::fellBehind() {
    if (closing_ || (phase_ != Phase::RealTime && phase_ != Phase::DialUp))
        return false;
    const uint64_t oldest = store_.oldest();
    if (cursor_ >= oldest)
        return false;
    closing_ = true;
    closeReason_ = "fell behind the ring at packet " + std::to_string(cursor_) + " (oldest held now " + std::to_string(oldest) + ")";
    return true;
}

// One bounded turn: it stops at the limit, once `maxBytes` are queued, or after kMaxScanPerTurn
// reads. In the last case `moreToScan_` says that work is left even if nothing was queued. The
// return value tells whether there is output.
bool SeedLinkSession::pullPackets(size_t maxBytes) {
    moreToScan_ = false;
    if (closing_ || (phase_ != Phase::RealTime && phase_ != Phase::DialUp))
        return false;
    const size_t before = outputs_.size();
    size_t queued = 0;
    size_t scanned = 0;
    size_t skipped = kSkipsBeforeLookup; // look up first
    // Read once per turn, so packets that arrive meanwhile wait for the next one.
    const uint64_t limit = phase_ == Phase::DialUp ? dialUpEnd_ : store_.next();

    while (cursor_ < limit && queued < maxBytes) {
        if (scanned == kMaxScanPerTurn) {
            moreToScan_ = true;
            break;
        }
        if (skipped >= kSkipsBeforeLookup) {
            // Packets of other stations are passed over by the index, not read one by one.
            skipped = 0;
            // Not asked once the cursor is behind the oldest packet: a jump ahead would hide the
            // loss, which the failed read() below lets fellBehind() report.
            if (cursor_ >= store_.oldest())
                cursor_ = std::min(limit, nextWanted());
            if (cursor_ >= limit)
                break;
        }
        ++scanned;
        const auto packet = store_.read(cursor_);
        if (!packet) {
            // The ring has moved past this client: it cannot get what it asked for any more.
            if (fellBehind())
                return false;
            // A number without a packet, though still within the ring, is stepped over like an
            // unwanted one.
            ++cursor_;
            ++skipped;
            continue;
        }
        ++cursor_;
        const std::string stationId = packet->stationId();
        const StationRequest* request = requestFor(stationId);
        // One cursor serves all requests and starts at the lowest, so each packet is checked
        // against its own request's start. Time windows are half open: as `endNs` lies just after
        // the last sample, a packet ending exactly at the window's start is out, and so is one
        // starting exactly at its end.
        if (!request || packet->sequence < request->firstSequence || !visible(stationId) ||
            (request->startNs && packet->endNs <= *request->startNs) ||
            (request->endNs && packet->startNs >= *request->endNs) ||
            !streamSelected(request->selectors, packet->streamId(), kFormat)) {
            ++skipped;
            continue;
        }
        skipped = 0;
        queuePacket(*packet);
        // Counts records without their headers and is compared before the next read, so a turn may
        // go over by part of a record: with `maxBytes` at 1000, two packets go out.
        queued += SeedLinkPacket::kRecordLength;
    }
    // Version 3 is absent from the second case because its TIME with an end has already made the
    // transfer a dial-up.
    if ((phase_ == Phase::DialUp && cursor_ >= dialUpEnd_) || (phase_ == Phase::RealTime && v4_ && windowDone())) {
        // Dial-up, or a version 4 window with an end: all there is, then END.
        outputs_.push_back({Output::Kind::Binary, "END"});
        phase_ = Phase::Done;
        moreToScan_ = false;
    }
    return outputs_.size() > before;
}

void SeedLinkSession::info(const SeedLinkCommand& c) {
    if (c.arguments.empty())
        return error("ARGUMENTS", "INFO needs an item");
    const std::string item = upper(c.arguments[0]);
    // The callback may be unset, which gives an empty list.
    auto connections = connections_ ? connections_() : std::vector<SeedLinkConnectionInfo>{};
    // Other clients' addresses and requests are for trusted clients only.
    if (!peer_.trusted)
        std::erase_if(connections, [this](const SeedLinkConnectionInfo& other) {
            return other.host != peer_.address || other.port != peer_.port;
        });
    const SeedLinkInfoWriter writer(server_);
    if (v4_) {
        const std::string stationPattern = c.arguments.size() > 1 ? c.arguments[1] : "*";
        const std::string streamPattern = c.arguments.size() > 2 ? c.arguments[2] : "*";
        const auto answer = writer.json(item, stationPattern, streamPattern, visibleStations(), connections);
        // A failed version 4 item is answered with an error packet that carries JSON, where
        // version 3 below gets an ERROR line.
        return infoPacket(answer.text, answer.error);
    }
    const auto answer = writer.xml(item, visibleStations(), connections);
    if (answer.error)
        return error("ARGUMENTS", "unknown INFO level \"" + item + "\"");
    const auto records = xmlInfoRecords(answer.text, seedlinktime::now());
    for (size_t i = 0; i < records.size(); ++i) {
        // The star says that more records follow: XML of 1000 characters fills three records of
        // 456, two marked "SLINFO *" and the last "SLINFO  ". Both forms are 8 characters, as long
        // as the header of a version 3 data packet.
        std::string bytes = i + 1 < records.size() ? "SLINFO *" : "SLINFO  ";
        bytes.append(reinterpret_cast<const char*>(records[i].data()), records[i].size());
        outputs_.push_back({Output::Kind::Binary, std::move(bytes)});
    }
}

// The same 17 bytes as a version 4 data packet, with sequence number 0 and a station ID of length
// 0, so the JSON starts right after them. Not counted in `packets_` or `bytes_`.
void SeedLinkSession::infoPacket(const std::string& json, bool failed) {
    std::string bytes = failed ? "SEJE" : "SEJI";
    putLe(bytes, json.size(), 4);
    putLe(bytes, 0, 8);
    bytes += char(0);
    bytes += json;
    outputs_.push_back({Output::Kind::Binary, std::move(bytes)});
}

void SeedLinkSession::describe(SeedLinkConnectionInfo& info) const {
    info.protocol = v4_ ? "4.0" : "3.1";
    info.userAgent = userAgent_;
    info.user = user_;
    info.packets = packets_;
    info.bytes = bytes_;
    info.streaming = streaming();
    info.stations.clear();
    info.patterns.clear();
    for (const StationRequest& request : requests_) {
        if (info.patterns.size() < kDescribedPatterns)
            info.patterns.push_back(clipped(request.pattern, kDescribedText));
        info.stations += (info.stations.empty() ? "" : " ") + request.pattern;
        // Stops only once the text is over the limit, not when it just reaches it, so clipped()
        // sees that something is left out and adds the dots. It also saves walking up to a
        // thousand requests.
        if (info.stations.size() > kDescribedText)
            break;
    }
    info.stations = clipped(info.stations, kDescribedText);
}
