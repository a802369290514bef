#include "io/ftdi/libftdidriver.h"

#include <libftdi1/ftdi.h>

#include <array>
#include <deque>
#include <functional>

namespace {

// One opened bridge: its libftdi context and the bytes fetched but not yet read.
struct OpenedBridge {
    ftdi_context* context = nullptr;
    std::deque<std::byte> received;
};

// The cast checks nothing: the handle must come from openBySerialNumber() and not have been
// closed.
OpenedBridge* bridgeOf(FtdiDriver::Handle handle) { return static_cast<OpenedBridge*>(handle); }

// Calls `visit` with each attached bridge (of the ids the driver names, which the udev rules grant
// access to) and its serial number until it returns true. Returns false when the bus cannot be searched.
bool forEachBridge(ftdi_context* context, const std::function<bool(libusb_device*, const std::string&)>& visit) {
    for (const uint16_t productId : LibftdiDriver::kProductIds) {
        ftdi_device_list* devices = nullptr;
        if (ftdi_usb_find_all(context, &devices, LibftdiDriver::kVendorId, productId) < 0)
            return false;
        bool done = false;
        for (ftdi_device_list* entry = devices; entry != nullptr && !done; entry = entry->next) {
            std::array<char, FtdiDriver::kSerialNumberLength + 1> serial{};
            // A bridge whose strings cannot be read is still visited, with an empty serial number,
            // so a listing counts it too.
            if (ftdi_usb_get_strings(context, entry->dev, nullptr, 0, nullptr, 0, serial.data(), int(serial.size())) < 0)
                serial[0] = '\0';
            done = visit(entry->dev, std::string(serial.data()));
        }
        // Frees the list on the early exit as well. The device pointers given to `visit` belong to
        // this list and must not be kept after it.
        ftdi_list_free(&devices);
        if (done)
            break;
    }
    return true;
}

} // namespace

FtdiDriver::Status LibftdiDriver::createDeviceInfoList(uint32_t& count) {
    ftdi_context* context = ftdi_new();
    if (context == nullptr)
        return OtherError;
    std::vector<DeviceInfo> found;
    const bool searched = forEachBridge(context, [&](libusb_device*, const std::string& serial) {
        found.push_back({serial});
        return false;
    });
    ftdi_free(context);
    if (!searched)
        return IoError;
    // The bus is searched before locking, and a failed search leaves both the previous list and
    // `count` as they were.
    std::lock_guard lock(listLock_);
    deviceList_ = std::move(found);
    count = uint32_t(deviceList_.size());
    return Ok;
}

FtdiDriver::Status LibftdiDriver::getDeviceInfoList(std::vector<DeviceInfo>& devices) {
    std::lock_guard lock(listLock_);
    devices = deviceList_;
    return Ok;
}

FtdiDriver::Status LibftdiDriver::openBySerialNumber(const std::string& serialNumber, Handle& handle) {
    ftdi_context* context = ftdi_new();
    if (context == nullptr)
        return OtherError;
    bool found = false;
    bool opened = false;
    forEachBridge(context, [&](libusb_device* device, const std::string& serial) {
        if (serial != serialNumber)
            return false;
        found = true;
        // Opened during the visit, while the device list still holds the device.
        opened = ftdi_usb_open_dev(context, device) == 0;
        // Ends the search even when opening failed; `found` then tells the two failures apart.
        return true;
    });
    if (!opened) {
        ftdi_free(context);
        // Attached but held by another program or not permitted: not the same as absent.
        return found ? DeviceNotOpened : DeviceNotFound;
    }
    // The handle now owns the context, and close() frees both.
    handle = new OpenedBridge{context, {}};
    return Ok;
}

FtdiDriver::Status LibftdiDriver::setTimeouts(Handle handle, uint32_t readTimeoutMs, uint32_t writeTimeoutMs) {
    if (handle == nullptr)
        return InvalidHandle;
    // Only stored in the context here; transfers started later use the values.
    bridgeOf(handle)->context->usb_read_timeout = int(readTimeoutMs);
    bridgeOf(handle)->context->usb_write_timeout = int(writeTimeoutMs);
    return Ok;
}

FtdiDriver::Status LibftdiDriver::setLatencyTimer(Handle handle, uint8_t milliseconds) {
    if (handle == nullptr)
        return InvalidHandle;
    return ftdi_set_latency_timer(bridgeOf(handle)->context, milliseconds) == 0 ? Ok : IoError;
}

FtdiDriver::Status LibftdiDriver::getQueueStatus(Handle handle, uint32_t& bytesWaiting) {
    if (handle == nullptr)
        return InvalidHandle;
    OpenedBridge* bridge = bridgeOf(handle);
    // Goes to the bridge only when the queue is empty: with 100 bytes left it reports 100 at once.
    // A fetch that brings nothing gives 0 and Ok, not an error.
    if (bridge->received.empty()) {
        std::array<unsigned char, 4096> chunk;
        const int n = ftdi_read_data(bridge->context, chunk.data(), int(chunk.size()));
        if (n < 0)
            return IoError;
        for (int i = 0; i < n; ++i)
            bridge->received.push_back(std::byte(chunk[size_t(i)]));
    }
    bytesWaiting = uint32_t(bridge->received.size());
    return Ok;
}

FtdiDriver::Status LibftdiDriver::read(Handle handle, std::span<std::byte> buffer, uint32_t& bytesRead) {
    if (handle == nullptr)
        return InvalidHandle;
    OpenedBridge* bridge = bridgeOf(handle);
    // Never waits for the bridge: with 100 bytes queued, a 64-byte buffer gets 64, the next call
    // 36, and a further one 0 with Ok.
    const size_t n = std::min(buffer.size(), bridge->received.size());
    std::copy_n(bridge->received.begin(), n, buffer.begin());
    bridge->received.erase(bridge->received.begin(), bridge->received.begin() + std::ptrdiff_t(n));
    bytesRead = uint32_t(n);
    return Ok;
}

FtdiDriver::Status LibftdiDriver::write(Handle handle, std::span<const std::byte> data, uint32_t& bytesWritten) {
    if (handle == nullptr)
        return InvalidHandle;
    const int n = ftdi_write_data(bridgeOf(handle)->context, reinterpret_cast<const unsigned char*>(data.data()),
                                  int(data.size()));
    if (n < 0)
        return IoError;
    // Set on a short write too: 10 of 16 bytes gives 10 together with IoError. After a negative
    // result it is left untouched.
    bytesWritten = uint32_t(n);
    return size_t(n) == data.size() ? Ok : IoError;
}

FtdiDriver::Status LibftdiDriver::close(Handle handle) {
    if (handle == nullptr)
        return InvalidHandle;
    OpenedBridge* bridge = bridgeOf(handle);
    // The context is reached through the bridge, so the bridge is deleted last; bytes not yet read
    // go with it.
    ftdi_usb_close(bridge->context);
    ftdi_free(bridge->context);
    delete bridge;
    return Ok;
}
