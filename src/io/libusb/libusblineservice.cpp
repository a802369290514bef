/*
 * Finds and opens USB recorders while one thread of the service drives their transfers. That
 * thread sleeps on wakeUp_ until the first line is opened and from then on blocks in libusb's
 * event handling. open() may run on another thread: it searches the device list of the shared
 * context, builds the line and announces it through openLines_. Until start() is called the
 * service handles no events.
 */
#include "io/libusb/libusblineservice.h"

#include "common/contract.h"
#include "log.h"

#include <fmt/format.h>

#include <stdexcept>

LibusbLineService::LibusbLineService(std::chrono::milliseconds hotplugPollPeriod) : hotplugPollPeriod_(hotplugPollPeriod) {
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    if (rc != 0)
        throw std::runtime_error(fmt::format("Unable to create libusb context: {}", rc));
    // The last owner to let go runs libusb_exit, and that may be a line that outlives the service.
    context_.reset(context, &libusb_exit);
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, kLogLevel);
}

LibusbLineService::~LibusbLineService() { stop(); }

void LibusbLineService::start() {
    std::lock_guard lock(lock_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] { eventLoop(); });
}

void LibusbLineService::stop() {
    LOG(TRACE) << "";
    {
        std::lock_guard lock(lock_);
        if (!running_)
            return;
        // Changed under the lock, so that the idle wait cannot check its condition, miss the
        // notification and sleep on. The lock is released before the join because the loop needs
        // it to leave that wait.
        running_ = false;
    }
    wakeUp_.notify_all();
    // libusb_handle_events may otherwise block for up to a minute when nothing happens.
    libusb_interrupt_event_handler(context_.get());
    thread_.join();
}

void LibusbLineService::eventLoop() {
    LibusbHotplugNotifier notifier(context_.get(), hotplugPollPeriod_);
    // Connected before the notifier starts, or the reports of its first poll would reach nobody.
    notifier.attachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Attached); });
    notifier.detachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Detached); });
    notifier.start();
    while (running_) {
        if (openLines_ == 0) {
            std::unique_lock lock(lock_);
            // A stop or an opened line that came just after the check above already satisfies the
            // condition, and the wait returns at once.
            wakeUp_.wait_for(lock, kIdleWait, [this] { return !running_ || openLines_ > 0; });
        } else {
            libusb_handle_events(context_.get());
        }
    }
    LOG(TRACE) << "Stopping libusb hotplug";
    notifier.stop();
    LOG(INFO) << "LibusbLine service stopped";
}

LibusbLine::Ptr LibusbLineService::open(const std::string& address) {
    const LineAddress parsed = LineAddress::fromString(QString::fromStdString(address));
    MORVEL_EXPECTS(parsed.scheme() == LineAddress::Scheme::Usb);
    return open(parsed);
}

LibusbLine::Ptr LibusbLineService::open(const LineAddress& address) {
    MORVEL_EXPECTS(address.scheme() == LineAddress::Scheme::Usb);
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &devices);
    if (count < 0)
        throw std::runtime_error(tr("the USB devices cannot be listed: %1").arg(libusb_error_name(static_cast<int>(count))).toStdString());
    // Frees the list on every way out, the claim error included.
    std::unique_ptr<libusb_device*, void (*)(libusb_device**)> list(devices, [](libusb_device** d) { libusb_free_device_list(d, 1); });
    // The older address form names a device number, which recorders on two buses may share.
    const bool byNumber = address.usbBus() == 0;
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = devices[i];
        if (!LibusbHotplugNotifier::isRecorder(device))
            continue;
        if (byNumber ? libusb_get_device_address(device) != address.usbDeviceNumber()
                     : LibusbHotplugNotifier::lineAddressOf(device) != address)
            continue;
        if (found)
            throw std::runtime_error(
                tr("more than one USB recorder has device number %1: name it by its bus and port path, as usb://USBbus-ports")
                    .arg(address.usbDeviceNumber())
                    .toStdString());
        found = device;
    }
    if (!found)
        throw std::runtime_error(tr("no USB recorder has this address").toStdString());
    libusb_device_handle* handle = nullptr;
    // The opened handle holds its own reference to the device, so it outlasts the list freed on
    // return.
    const int rc = libusb_open(found, &handle);
    if (rc != 0) {
        LOG(WARNING) << "Unable to open libusb device: " << rc;
        throw std::runtime_error(tr("the USB recorder cannot be opened: %1").arg(libusb_error_name(rc)).toStdString());
    }
    auto line = std::make_shared<LibusbLine>(address.toString(), context_, handle);
    {
        std::lock_guard lock(lock_);
        ++openLines_;
    }
    wakeUp_.notify_all();
    return line;
}

// Dropping the returned connection leaves the handler connected; it takes a disconnect() to end
// it.
boost::signals2::connection LibusbLineService::subscribeHotplug(HotplugHandler handler) {
    return hotplugSignal.connect(std::move(handler));
}
