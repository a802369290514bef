#include "io/libusb/libusblineservice.h"

#include "log.h"

#include <fmt/format.h>

#include <stdexcept>

LibusbLineService::LibusbLineService(std::chrono::milliseconds hotplugPollPeriod) : hotplugPollPeriod_(hotplugPollPeriod) {
    libusb_context* context = nullptr;
    const int rc = libusb_init(&context);
    if (rc != 0)
        throw std::runtime_error(fmt::format("Unable to create libusb context: {}", rc));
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
        running_ = false;
    }
    wakeUp_.notify_all();
    // libusb_handle_events may otherwise block for up to a minute when nothing happens.
    libusb_interrupt_event_handler(context_.get());
    thread_.join();
}

void LibusbLineService::eventLoop() {
    LibusbHotplugNotifier notifier(context_.get(), hotplugPollPeriod_);
    notifier.attachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Attached); });
    notifier.detachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Detached); });
    notifier.start();
    while (running_) {
        if (openLines_ == 0) {
            std::unique_lock lock(lock_);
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
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &devices);
    if (count < 0)
        return nullptr;
    // Frees the list on every way out, the claim error included.
    std::unique_ptr<libusb_device*, void (*)(libusb_device**)> list(devices, [](libusb_device** d) { libusb_free_device_list(d, 1); });
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = devices[i];
        if (!LibusbHotplugNotifier::isRecorder(device) || LibusbHotplugNotifier::addressOf(device) != address)
            continue;
        libusb_device_handle* handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc != 0) {
            LOG(WARNING) << "Unable to open libusb device: " << rc;
            return nullptr;
        }
        auto line = std::make_shared<LibusbLine>(QString::fromStdString(address), context_, handle);
        {
            std::lock_guard lock(lock_);
            ++openLines_;
        }
        wakeUp_.notify_all();
        return line;
    }
    return nullptr;
}

IoLine::Ptr LibusbLineService::openLine(const QString& address) { return open(address.toStdString()); }

boost::signals2::connection LibusbLineService::subscribeHotplug(HotplugHandler handler) {
    return hotplugSignal.connect(std::move(handler));
}
