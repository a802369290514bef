#pragma once

#include "common/bytes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

// Runs this test program again with umockdev's preload library when it is not loaded yet, so that
// libusb's view of /sys and /dev is redirected into the test bed. Call before anything else runs
// (from a static initializer of the test program).
void runUnderUmockdevPreload();

// An emulated USB device of the test bed, described in umockdev's device format. Its bulk
// endpoints are served here through usbdevfs URBs: OUT transfers are recorded (and may be answered
// by a responder), IN transfers are filled with what the device "sends".
class EmulatedUsbDevice {
public:
    using Responder = std::function<byte_array(std::span<const std::byte> received)>;

    EmulatedUsbDevice(UMockdevTestbed* testbed, const std::string& descriptionFile);
    ~EmulatedUsbDevice();
    EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
    EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

    void plugIn();
    // As the kernel does for a device that goes away: transfers in progress end with "no device"
    // (and are reaped by the host) before the device leaves the bus.
    void unplug();

    void setResponder(Responder responder);
    void send(const byte_array& bytes);
    std::vector<byte_array> received() const;
    // Answers the standard request for string descriptor `index` (e.g. the serial number).
    void setString(int index, const std::string& text);
    // Serves IN transfers as a USB-serial bridge does: at once, in packets of `packetSize` bytes
    // that each begin with two status bytes, even when there is nothing to send.
    void useStatusFraming(size_t packetSize);
    struct ControlRequest {
        int requestType;
        int request;
        int value;
        int index;
        bool operator==(const ControlRequest&) const = default;
    };
    // Control requests other than descriptor reads, in order.
    std::vector<ControlRequest> controlRequests() const;
    // IN transfers submitted so far.
    int submittedReads() const;
    // Makes claiming the interface fail as when another program holds it.
    void refuseClaims(bool refuse);
    // IN transfers that ended without data (the host cancelled them, e.g. at their time-out).
    int emptyReads() const;
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Urb {
        UMockdevIoctlData* urb;    // the client's struct usbdevfs_urb, owned reference
        UMockdevIoctlData* buffer; // its data buffer, owned reference
    };

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client);
    void reap(UMockdevIoctlClient* client);
    void discard(UMockdevIoctlClient* client);
    // Fills waiting IN transfers from the bytes to send. Lock held.
    void serveReads();
    void serveControl(Urb urb);
    void finish(Urb urb, int status, int actualLength);
    static void release(Urb& urb);

    UMockdevTestbed* testbed_;
    const std::string description_;
    std::string sysPath_;
    std::string devNode_;
    UMockdevIoctlBase* handler_ = nullptr;
    bool plugged_ = false;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    Responder responder_;
    std::deque<std::byte> toSend_;
    std::deque<Urb> waitingReads_;
    std::deque<Urb> reapable_;
    std::vector<byte_array> received_;
    int emptyReads_ = 0;
    int submittedReads_ = 0;
    bool refuseClaims_ = false;
    bool gone_ = false;
    std::map<int, std::string> strings_;
    size_t statusPacketSize_ = 0;
    std::vector<ControlRequest> controlRequests_;
};

// A fresh test bed for one test: sysfs and /dev as libusb sees them under the preload library.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UMockdevTestbed* get() const { return testbed_; }
    // A device description under tests/io, e.g. "libusb/data/recorder-usb.umockdev".
    static std::string dataFile(const std::string& name);

private:
    UMockdevTestbed* testbed_;
};
