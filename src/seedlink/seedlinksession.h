#pragma once

#include "seedlink/commandline.h"
#include "seedlink/packetstore.h"
#include "seedlink/seedlinkinfo.h"
#include "seedlink/streamselector.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SeedLinkUsers;

// One client's SeedLink conversation, without the socket: commands in, answers and packets out.
// Speaks version 4 once the client sends "SLPROTO 4.0", version 3.1 otherwise. The connection
// that owns it feeds it lines, writes what it queues, and asks for packets whenever it can send
// more, so a slow client only ever holds what is in flight. Used from one thread.
class SeedLinkSession {
public:
    struct Output {
        enum class Kind { Text, Binary } kind = Kind::Text; // WebSocket sends them as such frames
        std::string bytes;
    };
    using ConnectionsView = std::function<std::vector<SeedLinkConnectionInfo>()>;

    SeedLinkSession(PacketStore& store, const SeedLinkServerInfo& server, ConnectionsView connections,
                    const SeedLinkUsers* users = nullptr);

    // Who is at the other end, as the connection knows it.
    struct Peer {
        std::string address;
        uint16_t port = 0;
        // Why AUTH is refused on this connection (a password would cross in clear); empty: it is not.
        std::string authRefusal;
        // A trusted client sees every connection in INFO CONNECTIONS; others their own only.
        bool trusted = true;
    };
    void setPeer(Peer peer) { peer_ = std::move(peer); }
    const std::string& user() const { return user_; }

    // What a client's requests (STATION and SELECT patterns) may hold, in bytes.
    static constexpr size_t kMaxRequestBytes = 16 * 1024;
    // Packets read from the store in one turn, sent or skipped: one client's turn stays short.
    static constexpr size_t kMaxScanPerTurn = 1000;

    void handleLine(const CommandLineSplitter::Line& line);
    // Moves packets the client asked for into the outputs, up to about `maxBytes`; false when there
    // is nothing to send now. Reads at most kMaxScanPerTurn packets: moreToScan() says whether the
    // connection should come back for more before new packets arrive.
    bool pullPackets(size_t maxBytes);
    bool moreToScan() const { return moreToScan_; }
    std::vector<Output> takeOutputs();

    bool streaming() const { return phase_ != Phase::Handshake; }
    // The next packet for the client is gone from the store: a write of its has been stuck while
    // the ring turned over. Also ends the session, with the reason.
    bool fellBehind();
    // The client said BYE, or it fell behind the ring and is let go.
    bool closing() const { return closing_; }
    const std::string& closeReason() const { return closeReason_; }
    // For INFO CONNECTIONS: what this client asked for and was sent.
    void describe(SeedLinkConnectionInfo& info) const;

private:
    enum class Phase { Handshake, RealTime, DialUp, Done };
    struct StationRequest {
        std::string pattern;
        std::vector<StreamSelector> selectors;
        std::optional<uint64_t> sequence; // first packet wanted; empty: the next to arrive
        bool all = false;                 // from the oldest held
        std::optional<int64_t> startNs;
        std::optional<int64_t> endNs;
        bool refused = false; // its STATION failed: SELECT and DATA are ignored
        uint64_t firstSequence = 0; // resolved at END
        size_t cost() const;        // its share of kMaxRequestBytes
    };

    void command(const SeedLinkCommand& c);
    void ok();
    void error(const std::string& code, const std::string& message);
    void text(std::string line);
    void hello();
    void slproto(const SeedLinkCommand& c);
    void station(const SeedLinkCommand& c);
    void select(const SeedLinkCommand& c);
    void data(const SeedLinkCommand& c, bool dialUp);
    void time(const SeedLinkCommand& c);
    void auth(const SeedLinkCommand& c);
    void info(const SeedLinkCommand& c);
    void end(bool dialUp);
    void infoPacket(const std::string& json, bool error);
    void queuePacket(const SeedLinkPacket& packet);
    // The request a packet's station belongs to: the first whose pattern matches it.
    const StationRequest* requestFor(const std::string& stationId) const;
    // Whether the client wants a stream (by `request`, or by whichever request its station falls to).
    bool wants(const std::string& stationId, const std::string& streamId, const StationRequest* request = nullptr) const;
    size_t requestBytes() const;
    // The first packet from the cursor on that some request wants, from the store's index.
    uint64_t nextWanted() const;
    // A window's END: every request has an end time, all held has been looked at, and the latest
    // end is past.
    bool windowDone() const;
    // A request the next SELECT or DATA applies to, made implicitly in version 3's single-station mode.
    StationRequest* currentRequest();
    static StationRequest wildcardRequest();
    std::optional<uint64_t> sequenceFromV3(const std::string& hex) const;
    bool visible(const std::string& stationId) const;
    std::vector<PacketStore::StationSummary> visibleStations() const;

    PacketStore& store_;
    const SeedLinkServerInfo& server_;
    ConnectionsView connections_;
    const SeedLinkUsers* users_;
    Peer peer_;
    std::string user_;

    bool v4_ = false;
    bool extendedReplies_ = false;
    bool commandsSeen_ = false;
    Phase phase_ = Phase::Handshake;
    std::vector<StationRequest> requests_;
    bool singleStation_ = false; // version 3 without STATION: all stations
    bool dialUpRequested_ = false; // version 3 FETCH
    std::string userAgent_;
    uint64_t cursor_ = 0;
    uint64_t dialUpEnd_ = 0;
    uint64_t packets_ = 0;
    uint64_t bytes_ = 0;
    std::vector<Output> outputs_;
    bool moreToScan_ = false;
    // Which request each station seen falls to (-1: none), found once per station after END.
    mutable std::map<std::string, int> requestOfStation_;
    bool closing_ = false;
    std::string closeReason_;
};
