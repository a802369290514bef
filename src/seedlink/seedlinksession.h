#pragma once

#include "seedlink/commandline.h"
#include "seedlink/packetstore.h"
#include "seedlink/seedlinkinfo.h"
#include "seedlink/streamselector.h"

#include <functional>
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

    void handleLine(const CommandLineSplitter::Line& line);
    // Moves packets the client asked for into the outputs, up to about `maxBytes`; false when there
    // is nothing to send now.
    bool pullPackets(size_t maxBytes);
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
    bool closing_ = false;
    std::string closeReason_;
};
