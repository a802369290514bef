/*
 * Simulates a bridge driver in memory, with one lock guarding all its state. Tests script it by
 * serial number, while the code under test goes through handles that lead back to the same
 * bridges. A driver call first passes `enter`, which counts it and may impose a failure, and then
 * resolves its handle. The condition variable signals changes in held and finished writes.
 */
#include "support/scriptedftdidriver.h"

#include <algorithm>

void ScriptedFtdiDriver::plugIn(const std::string& serialNumber) {
    std::lock_guard lock(lock_);
    // An existing entry is reused, so recorded writes, unread bytes, the responder and the
    // configuration survive an unplug and a new plug-in.
    Bridge& bridge = bridges_[serialNumber];
    bridge.attached = true;
    if (std::find(plugOrder_.begin(), plugOrder_.end(), serialNumber) == plugOrder_.end())
        plugOrder_.push_back(serialNumber);
}

void ScriptedFtdiDriver::unplug(const std::string& serialNumber) {
    std::lock_guard lock(lock_);
    // Only marked as detached, so a test can still inspect the writes and configuration
    // afterwards.
    bridges_[serialNumber].attached = false;
    std::erase(plugOrder_, serialNumber);
}

void ScriptedFtdiDriver::receive(const std::string& serialNumber, const byte_array& bytes) {
    std::lock_guard lock(lock_);
    auto& incoming = bridges_[serialNumber].incoming;
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
}

void ScriptedFtdiDriver::setResponder(const std::string& serialNumber, Responder responder) {
    std::lock_guard lock(lock_);
    // May be called before `plugIn`, which then finds this entry and keeps the responder.
    bridges_[serialNumber].responder = std::move(responder);
}

void ScriptedFtdiDriver::failCalls(Call call, Status status, int times) {
    std::lock_guard lock(lock_);
    // Replaces an earlier failure of the same kind; `times` of 0 lifts it.
    failures_[call] = {status, times};
}

void ScriptedFtdiDriver::holdWrites(bool hold) {
    std::lock_guard lock(lock_);
    holdWrites_ = hold;
    changed_.notify_all();
}

bool ScriptedFtdiDriver::waitForBlockedWrite(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return blockedWrites_ > 0; });
}

std::vector<byte_array> ScriptedFtdiDriver::writes(const std::string& serialNumber) const {
    std::lock_guard lock(lock_);
    auto it = bridges_.find(serialNumber);
    return it == bridges_.end() ? std::vector<byte_array>{} : it->second.writes;
}

bool ScriptedFtdiDriver::waitForWrites(const std::string& serialNumber, size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, timeout, [&] {
        auto it = bridges_.find(serialNumber);
        // Failed writes are not recorded, so they do not count towards n.
        return it != bridges_.end() && it->second.writes.size() >= n;
    });
}

ScriptedFtdiDriver::Configuration ScriptedFtdiDriver::configuration(const std::string& serialNumber) const {
    std::lock_guard lock(lock_);
    auto it = bridges_.find(serialNumber);
    return it == bridges_.end() ? Configuration{} : it->second.configuration;
}

int ScriptedFtdiDriver::callCount(Call call) const {
    std::lock_guard lock(lock_);
    auto it = callCounts_.find(call);
    return it == callCounts_.end() ? 0 : it->second;
}

std::vector<std::string> ScriptedFtdiDriver::closed() const {
    std::lock_guard lock(lock_);
    return closed_;
}

// A spent failure stays in the map with 0 remaining and has no effect. With `times` = 2 the count
// goes 2, 1, 0 and the third call passes; a negative count is never lowered, so it fails every
// call. Failed calls are counted too.
std::optional<FtdiDriver::Status> ScriptedFtdiDriver::enter(Call call) {
    ++callCounts_[call];
    auto it = failures_.find(call);
    if (it == failures_.end() || it->second.remaining == 0)
        return std::nullopt;
    if (it->second.remaining > 0)
        --it->second.remaining;
    return it->second.status;
}

// The cast is unchecked: a non-null handle must come from `openBySerialNumber`. Attachment is
// looked up on each call, so an open handle works again once its bridge is plugged back in.
ScriptedFtdiDriver::Bridge* ScriptedFtdiDriver::bridgeOf(Handle handle) {
    auto* opened = static_cast<OpenedHandle*>(handle);
    if (opened == nullptr || opened->closed)
        return nullptr;
    Bridge& bridge = bridges_[opened->serialNumber];
    return bridge.attached ? &bridge : nullptr;
}

FtdiDriver::Status ScriptedFtdiDriver::createDeviceInfoList(uint32_t& count) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::CreateDeviceInfoList))
        return *failure;
    // Takes a snapshot that `getDeviceInfoList` hands out; later plugging does not show until the
    // list is created again.
    deviceList_.clear();
    for (const auto& serialNumber : plugOrder_)
        deviceList_.push_back({serialNumber});
    count = uint32_t(deviceList_.size());
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::getDeviceInfoList(std::vector<DeviceInfo>& devices) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::GetDeviceInfoList))
        return *failure;
    devices = deviceList_;
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::openBySerialNumber(const std::string& serialNumber, Handle& handle) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::Open))
        return *failure;
    auto it = bridges_.find(serialNumber);
    if (it == bridges_.end() || !it->second.attached)
        return DeviceNotFound;
    // Adding at the end of a deque leaves its elements where they are, so earlier handles stay
    // valid. Entries are never removed, which lets a closed handle still be recognised as closed.
    handles_.push_back({serialNumber});
    handle = &handles_.back();
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::SetTimeouts))
        return *failure;
    Bridge* bridge = bridgeOf(handle);
    if (bridge == nullptr)
        return DeviceNotOpened;
    bridge->configuration.readTimeoutMs = readTimeoutMs;
    bridge->configuration.writeTimeoutMs = writeTimeoutMs;
    // Recorded only on success, so a call that was made to fail leaves no trace in the
    // configuration.
    bridge->configuration.order.push_back(Call::SetTimeouts);
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::setLatencyTimer(Handle handle, uint8_t milliseconds) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::SetLatencyTimer))
        return *failure;
    Bridge* bridge = bridgeOf(handle);
    if (bridge == nullptr)
        return DeviceNotOpened;
    bridge->configuration.latencyTimerMs = milliseconds;
    bridge->configuration.order.push_back(Call::SetLatencyTimer);
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::getQueueStatus(Handle handle, uint32_t& bytesWaiting) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::GetQueueStatus))
        return *failure;
    Bridge* bridge = bridgeOf(handle);
    if (bridge == nullptr)
        return IoError;
    bytesWaiting = uint32_t(bridge->incoming.size());
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::read(Handle handle, std::span<std::byte> buffer, uint32_t& bytesRead) {
    std::lock_guard lock(lock_);
    if (auto failure = enter(Call::Read))
        return *failure;
    Bridge* bridge = bridgeOf(handle);
    if (bridge == nullptr)
        return IoError;
    // Never waits for data, whatever read time-out was set: an empty queue gives Ok with 0 bytes.
    // With 10 bytes queued and room for 4, it returns 4 and keeps 6.
    const size_t n = std::min(buffer.size(), bridge->incoming.size());
    std::copy_n(bridge->incoming.begin(), n, buffer.begin());
    bridge->incoming.erase(bridge->incoming.begin(), bridge->incoming.begin() + std::ptrdiff_t(n));
    bytesRead = uint32_t(n);
    return Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::write(Handle handle, std::span<const std::byte> data, uint32_t& bytesWritten) {
    std::unique_lock lock(lock_);
    // The lock is given up below only while writes are held, so a write that passes straight
    // through is never seen as blocked.
    ++blockedWrites_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdWrites_; });
    --blockedWrites_;
    // Decided after the wait, so an unplug or a `failCalls` made during the hold affects the
    // blocked write.
    const auto failure = enter(Call::Write);
    Bridge* bridge = failure ? nullptr : bridgeOf(handle);
    if (bridge != nullptr) {
        const byte_array written(data.begin(), data.end());
        bridge->writes.push_back(written);
        if (bridge->responder) {
            // Runs with the lock held, so a responder must not call back into this driver. The
            // answer is queued before the lock is released: once `waitForWrites` sees the write,
            // its answer can be read.
            const byte_array answer = bridge->responder(written);
            bridge->incoming.insert(bridge->incoming.end(), answer.begin(), answer.end());
        }
        bytesWritten = uint32_t(data.size());
    }
    changed_.notify_all();
    if (failure)
        return *failure;
    return bridge == nullptr ? IoError : Ok;
}

FtdiDriver::Status ScriptedFtdiDriver::close(Handle handle) {
    std::lock_guard lock(lock_);
    // A close made to fail leaves the handle open and out of the `closed` list, so it can be tried
    // again.
    if (auto failure = enter(Call::Close))
        return *failure;
    auto* opened = static_cast<OpenedHandle*>(handle);
    // Checks the handle itself rather than using `bridgeOf`, so a handle can be closed after its
    // bridge was unplugged. A second close gives InvalidHandle.
    if (opened == nullptr || opened->closed)
        return InvalidHandle;
    opened->closed = true;
    closed_.push_back(opened->serialNumber);
    return Ok;
}
