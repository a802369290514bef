#pragma once

#include "io/mmxp/mmxppacket.h"
#include "recorderidentity.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The recorder's side of MMXP, without any transport: takes one request and gives the packets the
// recorder sends back (its answer, then any stream packets). Each command code has a handler;
// commands without one are refused with a NAK. Used by one thread at a time.
class RecorderModel {
public:
    using Ptr = std::shared_ptr<RecorderModel>;
    // The packets answering a request; an empty list means the recorder stays silent.
    using Handler = std::function<std::vector<MmxpPacket>(const MmxpPacket& request)>;

    static constexpr int kStreamControl = 61;
    static constexpr int kReboot = 62;
    static constexpr int kIdentification = 63;

    explicit RecorderModel(RecorderIdentity identity = RecorderIdentity());
    virtual ~RecorderModel() = default;

    std::vector<MmxpPacket> handle(const MmxpPacket& request);
    // Installs (or replaces) the handler of a command code.
    void setHandler(int commandCode, Handler handler);

    const RecorderIdentity& identity() const { return identity_; }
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
    std::atomic<int> rebootCount_{0};
    std::atomic<int> closedStreamCount_{0};
};
