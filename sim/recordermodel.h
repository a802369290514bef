#pragma once

#include "io/mmxp/mmxppacket.h"
#include "recorderidentity.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class SimPushSource;

// The recorder's side of MMXP, without any transport: takes one request and gives the packets the
// recorder sends back (its answer, then any stream packets). Each command code has a handler;
// commands without one are refused with a NAK. Packets the recorder sends later on its own (live
// streams) come from push sources, which the transport polls per connection. Used by one thread
// at a time.
class RecorderModel {
public:
    using Ptr = std::shared_ptr<RecorderModel>;
    // Tells the transport's connections apart; 0 stands for requests that come without one.
    using ConnectionId = uint64_t;
    static constexpr ConnectionId kNoConnection = 0;
    // The packets answering a request; an empty list means the recorder stays silent.
    using Handler = std::function<std::vector<MmxpPacket>(const MmxpPacket& request)>;

    explicit RecorderModel(RecorderIdentity identity = RecorderIdentity());
    virtual ~RecorderModel() = default;

    std::vector<MmxpPacket> handle(const MmxpPacket& request, ConnectionId connection = kNoConnection);
    // Installs (or replaces) the handler of a command code.
    void setHandler(int commandCode, Handler handler);
    // The connection whose request is being handled (for handlers that start something on it).
    ConnectionId currentConnection() const { return currentConnection_; }

    // A number for a new connection of the transport.
    ConnectionId openConnection() { return ++lastConnection_; }
    void addPushSource(std::shared_ptr<SimPushSource> source);
    // The packets due on this connection now, without a request.
    std::vector<MmxpPacket> duePackets(ConnectionId connection);
    // Whatever was being sent on this connection ends.
    void closeConnection(ConnectionId connection);

    const RecorderIdentity& identity() const { return identity_; }
    // Before any connection: a serial number found only once the recorder's address is known.
    void setSerialNumber(uint32_t serial) { identity_.serialNumber = serial; }
    int rebootCount() const { return rebootCount_; }
    int closedStreamCount() const { return closedStreamCount_; }

    // The refusal of a request: its command code with the NAK bit, no payload.
    static MmxpPacket nak(const MmxpPacket& request);

private:
    std::vector<MmxpPacket> identification(const MmxpPacket& request) const;
    std::vector<MmxpPacket> streamControl(const MmxpPacket& request);
    std::vector<MmxpPacket> reboot(const MmxpPacket& request);

    RecorderIdentity identity_;
    std::map<int, Handler> handlers_;
    std::vector<std::shared_ptr<SimPushSource>> pushSources_;
    ConnectionId currentConnection_ = kNoConnection;
    std::atomic<ConnectionId> lastConnection_{kNoConnection};
    std::atomic<int> rebootCount_{0};
    std::atomic<int> closedStreamCount_{0};
};

// A part of the recorder that sends packets on a connection after its answer, as long as the
// connection lasts (a live stream). Called on the transport's thread.
class SimPushSource {
public:
    virtual ~SimPushSource() = default;
    // Packets due now on the connection, in sending order.
    virtual std::vector<MmxpPacket> due(RecorderModel::ConnectionId connection) = 0;
    // The host asked the recorder to end one of the connection's streams.
    virtual void closeStream(RecorderModel::ConnectionId connection, int stream) = 0;
    virtual void connectionClosed(RecorderModel::ConnectionId connection) = 0;
};
