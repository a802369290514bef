#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The calls of the USB-serial bridge driver that the FTDI lines rely on. Every call returns a
// status; 0 means success. A handle names one opened bridge until it is closed.
class FtdiDriver {
public:
    using Ptr = std::shared_ptr<FtdiDriver>;
    using Handle = void*;

    enum Status : int {
        Ok = 0,
        InvalidHandle = 1,
        DeviceNotFound = 2,
        DeviceNotOpened = 3,
        IoError = 4,
        OtherError = 5,
    };

    // One entry of the driver's device information list.
    struct DeviceInfo {
        std::string serialNumber; // up to kSerialNumberLength characters
    };

    static constexpr size_t kSerialNumberLength = 16;

    virtual ~FtdiDriver() = default;

    // Builds the driver's list of attached bridges and tells how many there are.
    virtual Status createDeviceInfoList(uint32_t& count) = 0;
    // Reads the list built by the last createDeviceInfoList.
    virtual Status getDeviceInfoList(std::vector<DeviceInfo>& devices) = 0;
    virtual Status openBySerialNumber(const std::string& serialNumber, Handle& handle) = 0;
    // Time-outs of one read and one write on the bridge.
    virtual Status setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) = 0;
    // How long the bridge holds back a partly filled packet before sending it to the host.
    virtual Status setLatencyTimer(Handle handle, uint8_t milliseconds) = 0;
    // Number of received bytes waiting to be read.
    virtual Status getQueueStatus(Handle handle, uint32_t& bytesWaiting) = 0;
    // Reads at most buffer.size() of the waiting bytes.
    virtual Status read(Handle handle, std::span<std::byte> buffer, uint32_t& bytesRead) = 0;
    virtual Status write(Handle handle, std::span<const std::byte> data, uint32_t& bytesWritten) = 0;
    virtual Status close(Handle handle) = 0;
};
