/*
 * Each poll lists the USB devices, turns the matching ones into a set of address strings and lets
 * the tracker compare it with the previous set; the differences go out as signals. Polls and the
 * signal handlers they call run on the poller's thread, so a slow handler holds up the poll. The
 * static functions keep no state and also serve the lookup of a device by its address.
 */
#include "io/libusb/libusbhotplugnotifier.h"

#include "io/lineaddress.h"
#include "log.h"

LibusbHotplugNotifier::LibusbHotplugNotifier(libusb_context* context, std::chrono::milliseconds pollPeriod)
    : context_(context), poller_(pollPeriod, [this] { detectHotplugEvents(); }) {}

// A poll uses the tracker and the signals, so polling is stopped while both still exist.
LibusbHotplugNotifier::~LibusbHotplugNotifier() { stop(); }

void LibusbHotplugNotifier::start() { poller_.start(); }

void LibusbHotplugNotifier::stop() {
    LOG(TRACE) << "";
    poller_.stop();
}

bool LibusbHotplugNotifier::isRecorder(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == 0 && descriptor.idVendor == kVendorId &&
           descriptor.idProduct == kProductId;
}

LineAddress LibusbHotplugNotifier::lineAddressOf(libusb_device* device) {
    std::array<uint8_t, LineAddress::kMostUsbPorts> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    // A recorder always hangs off a port; a device without one is named by its device number.
    if (depth <= 0)
        return LineAddress::usb(libusb_get_device_address(device));
    return LineAddress::usb(libusb_get_bus_number(device), std::vector<int>(ports.begin(), ports.begin() + depth));
}

std::string LibusbHotplugNotifier::addressOf(libusb_device* device) { return lineAddressOf(device).toString().toStdString(); }

std::optional<std::set<std::string>> LibusbHotplugNotifier::presentRecorders(libusb_context* context) {
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0)
        return std::nullopt;
    std::set<std::string> present;
    for (ssize_t i = 0; i < count; ++i)
        if (isRecorder(devices[i]))
            present.insert(addressOf(devices[i]));
    // The 1 also drops the list's references to the devices, so their addresses are taken as text
    // before this.
    libusb_free_device_list(devices, 1);
    return present;
}

void LibusbHotplugNotifier::detectHotplugEvents() {
    // A bus that cannot be listed says nothing about what has gone.
    const auto present = presentRecorders(context_);
    if (!present)
        return;
    for (const auto& address : *present)
        LOG(DEBUG) << "Libusb connected line:" << address;
    // An empty set is a valid listing: the addresses known so far then come back as disappeared.
    const HotplugTracker::Changes changes = tracker_.update(*present);
    for (const auto& address : changes.appeared)
        attachedSignal(address);
    for (const auto& address : changes.disappeared)
        detachedSignal(address);
}
