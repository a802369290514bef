#pragma once

#include "io/ftdi/ftdidriver.h"

#include <mutex>

// The bridge driver on libftdi1. libftdi has no receive queue of its own to ask, so every opened
// bridge keeps the bytes fetched from the bridge until they are read.
class LibftdiDriver : public FtdiDriver {
public:
    LibftdiDriver() = default;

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
    std::mutex listLock_;
    std::vector<DeviceInfo> deviceList_;
};
