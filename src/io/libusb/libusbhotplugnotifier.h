#pragma once

#include "io/hotplug/hotplugtracker.h"
#include "io/hotplug/periodicpoller.h"
#include "io/lineaddress.h"

#include <boost/signals2/signal.hpp>
#include <libusb.h>

#include <array>
#include <chrono>
#include <optional>
#include <set>
#include <string>

// Polls libusb's device list and reports recorders (vendor and product id 0x6666) appearing and
// disappearing, by bus and port path ("usb://USB1-2.4"), so that recorders on two buses never share
// an address. The first poll reports those already present.
class LibusbHotplugNotifier {
public:
    static constexpr uint16_t kVendorId = 0x6666;
    static constexpr uint16_t kProductId = 0x6666;
    static constexpr std::chrono::milliseconds kPollPeriod{3000};

    explicit LibusbHotplugNotifier(libusb_context* context, std::chrono::milliseconds pollPeriod = kPollPeriod);
    ~LibusbHotplugNotifier();

    void start();
    void stop();

    // Both emitted on the polling thread, appeared addresses first, each in ascending order.
    boost::signals2::signal<void(const std::string& address)> attachedSignal;
    boost::signals2::signal<void(const std::string& address)> detachedSignal;

    static bool isRecorder(libusb_device* device);
    static LineAddress lineAddressOf(libusb_device* device);
    static std::string addressOf(libusb_device* device);
    // Addresses of the recorders on the bus now; nothing when the bus cannot be listed.
    static std::optional<std::set<std::string>> presentRecorders(libusb_context* context);

private:
    void detectHotplugEvents();

    libusb_context* const context_;
    HotplugTracker tracker_; // polling thread only
    PeriodicPoller poller_;
};
