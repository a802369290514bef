#pragma once

#include "common/bytes.h"
#include "io/ftdi/ftdidriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// In-memory bridge driver for tests: bridges are plugged in and out, bytes "arrive" from them,
// every write is recorded (and may be answered by a responder), and any call can be made to fail.
// A bridge that is unplugged makes every call on its opened handles fail, as a real one does.
class ScriptedFtdiDriver : public FtdiDriver {
public:
    using Ptr = std::shared_ptr<ScriptedFtdiDriver>;
    enum class Call { CreateDeviceInfoList, GetDeviceInfoList, Open, SetTimeouts, SetLatencyTimer, GetQueueStatus, Read, Write, Close };
    // Answers a write with the bytes the bridge then receives.
    using Responder = std::function<byte_array(const byte_array& written)>;

    struct Configuration {
        std::optional<uint32_t> readTimeoutMs;
        std::optional<uint32_t> writeTimeoutMs;
        std::optional<uint8_t> latencyTimerMs;
        std::vector<Call> order; // configuration calls in the order made
    };

    void plugIn(const std::string& serialNumber);
    void unplug(const std::string& serialNumber);
    void receive(const std::string& serialNumber, const byte_array& bytes);
    void setResponder(const std::string& serialNumber, Responder responder);
    // The next `times` calls of this kind fail with `status` (every call when times < 0).
    void failCalls(Call call, Status status, int times = -1);
    // While held, a write blocks inside the driver, as on a slow bridge.
    void holdWrites(bool hold);
    bool waitForBlockedWrite(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    std::vector<byte_array> writes(const std::string& serialNumber) const;
    bool waitForWrites(const std::string& serialNumber, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    Configuration configuration(const std::string& serialNumber) const;
    int callCount(Call call) const;
    // Serial numbers of the handles closed so far, in order.
    std::vector<std::string> closed() const;

    Status createDeviceInfoList(uint32_t& count) override;
    Status getDeviceInfoList(std::vector<DeviceInfo>& devices) override;
    Status openBySerialNumber(const std::string& serialNumber, Handle& handle) override;
    Status setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) override;
    Status setLatencyTimer(Handle handle, uint8_t milliseconds) override;
    Status getQueueStatus(Handle handle, uint32_t& bytesWaiting) override;
    Status read(Handle handle, std::span<std::byte> buffer, uint32_t& bytesRead) override;
    Status write(Handle handle, std::span<const std::byte> data, uint32_t& bytesWritten) override;
    Status close(Handle handle) override;

private:
    struct Bridge {
        bool attached = true;
        std::deque<std::byte> incoming;
        std::vector<byte_array> writes;
        Responder responder;
        Configuration configuration;
    };
    struct OpenedHandle {
        std::string serialNumber;
        bool closed = false;
    };
    struct Failure {
        Status status;
        int remaining;
    };

    // Counts the call and tells whether it has been made to fail. Lock held.
    std::optional<Status> enter(Call call);
    // The attached bridge behind an open handle, or null. Lock held.
    Bridge* bridgeOf(Handle handle);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::string, Bridge> bridges_; // in plug-in order of serial number
    std::vector<std::string> plugOrder_;
    std::vector<DeviceInfo> deviceList_;
    std::deque<OpenedHandle> handles_; // stable addresses serve as handles
    std::map<Call, Failure> failures_;
    std::map<Call, int> callCounts_;
    std::vector<std::string> closed_;
    bool holdWrites_ = false;
    int blockedWrites_ = 0;
};
