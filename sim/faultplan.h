#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// Faults the simulated recorder injects, switchable while it runs (thread-safe). Faults of a
// command apply to its answers; each is used a given number of times, or always.
class FaultPlan {
public:
    static constexpr int kAnyCommand = -1;
    static constexpr int kAlways = -1;

    enum class Kind {
        Silent,          // no answer at all
        Nak,             // the answer is replaced by a NAK
        CorruptChecksum, // the frame's last checksum byte is wrong
        Late,            // the answer is sent after a delay
    };

    // A frame on its way out, after the faults have shaped it.
    struct Outgoing {
        byte_array bytes;
        std::chrono::milliseconds delay{0};
    };

    void add(Kind kind, int command, int times = kAlways, std::chrono::milliseconds delay = {});
    // Bytes sent before every frame (noise between frames); empty for none.
    void setGarbage(byte_array garbage);
    // The connection is dropped once this many further bytes have been sent (one time).
    void dropAfterBytes(uint64_t bytes);
    void clear();

    // The frames to send for `answers` to `request`, with this request's faults applied.
    std::vector<Outgoing> shape(const MmxpPacket& request, std::vector<MmxpPacket> answers);
    // How many of `size` bytes may still be sent before the connection drops, and whether it
    // drops after them. Counts them as sent.
    struct SendBudget {
        size_t bytes;
        bool dropAfter;
    };
    SendBudget takeSendBudget(size_t size);
    // A recorder silent on every command for good has hung: it pushes no stream packets either.
    bool hung();
    // Hangs the recorder, or takes that hang away again (the other faults stay).
    void setHung(bool hung);

private:
    struct Rule {
        Kind kind;
        int command;
        int remaining;
        std::chrono::milliseconds delay;
    };
    // Called with lock_ held: the first rule of this kind for the command, used once.
    std::optional<Rule> use(Kind kind, int command);

    std::mutex lock_;
    std::vector<Rule> rules_;
    byte_array garbage_;
    std::optional<uint64_t> bytesBeforeDrop_;
};
