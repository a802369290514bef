#pragma once

#include "io/hotplug/hotplugevent.h"
#include "io/libusb/libusbhotplugnotifier.h"
#include "io/libusb/libusbline.h"

#include <boost/signals2/signal.hpp>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Owns the libusb context, opens USB lines by address ("usb://USB" + bus address) and runs the
// thread that handles libusb's events (and so every transfer completion) and, beside it, the
// hotplug notifier that reports recorders appearing and disappearing.
class LibusbLineService {
public:
    static constexpr const char* kAddressPrefix = "usb://";
    static constexpr int kLogLevel = 2; // warnings
    static constexpr std::chrono::milliseconds kIdleWait{3000};

    // Throws std::runtime_error when the libusb context cannot be created.
    explicit LibusbLineService(std::chrono::milliseconds hotplugPollPeriod = LibusbHotplugNotifier::kPollPeriod);
    ~LibusbLineService();
    LibusbLineService(const LibusbLineService&) = delete;
    LibusbLineService& operator=(const LibusbLineService&) = delete;

    void start();
    void stop();

    // The opened line, or nothing when no recorder has this address or it cannot be opened.
    // Throws std::runtime_error when its interface cannot be claimed.
    LibusbLine::Ptr open(const std::string& address);

    // Emitted on the hotplug polling thread.
    boost::signals2::signal<void(const std::string& address, HotplugEvent event)> hotplugSignal;

private:
    void eventLoop();

    const std::chrono::milliseconds hotplugPollPeriod_;
    libusb_context* context_ = nullptr;

    std::mutex lock_;
    std::condition_variable wakeUp_;
    std::atomic<bool> running_{false};
    std::atomic<int> openLines_{0};
    std::thread thread_;
};
