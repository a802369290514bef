#pragma once

#include "io/ftdi/ftdidriver.h"

#include <array>
#include <cstdint>
#include <mutex>

// The bridge driver on libftdi1. libftdi has no receive queue of its own to ask, so every opened
// bridge keeps the bytes fetched from the bridge until they are read.
class LibftdiDriver : public FtdiDriver {
public:
    // The bridges looked for: the chip maker's own ids of the single, dual and quad channel chips,
    // the high-speed one and the X series. A bridge reprogrammed with other ids is not seen.
    static constexpr uint16_t kVendorId = 0x0403;
    static constexpr std::array<uint16_t, 5> kProductIds{0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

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
