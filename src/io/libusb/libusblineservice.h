#pragma once

#include "io/libusb/libusbhotplugnotifier.h"
#include "io/libusb/libusbline.h"
#include "io/lineservice.h"

#include <boost/signals2/signal.hpp>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Owns the libusb context, opens USB lines by address ("usb://USB" + bus and port path) and runs the
// thread that handles libusb's events (and so every transfer completion) and, beside it, the
// hotplug notifier that reports recorders appearing and disappearing. USB lines are never lost:
// a recorder that goes away is reported by the hotplug poll.
class LibusbLineService : public LineService {
public:
    static constexpr int kLogLevel = 2; // warnings
    static constexpr std::chrono::milliseconds kIdleWait{3000};

    // Throws std::runtime_error when the libusb context cannot be created.
    explicit LibusbLineService(std::chrono::milliseconds hotplugPollPeriod = LibusbHotplugNotifier::kPollPeriod);
    ~LibusbLineService() override;
    LibusbLineService(const LibusbLineService&) = delete;
    LibusbLineService& operator=(const LibusbLineService&) = delete;

    void start() override;
    void stop() override;

    // The opened line of the recorder at this USB address. Throws std::runtime_error saying why
    // when no recorder has the address, or it cannot be opened or its interface claimed.
    LibusbLine::Ptr open(const LineAddress& address);
    // The same for an address as text, which must be a USB address.
    LibusbLine::Ptr open(const std::string& address);

    IoLine::Ptr openLine(const LineAddress& address) override { return open(address); }
    // The line holds its device until its last owner releases it; nothing to let go of here.
    void closeLine(const IoLine::Ptr&) override {}
    boost::signals2::connection subscribeHotplug(HotplugHandler handler) override;

    // Emitted on the hotplug polling thread.
    boost::signals2::signal<void(const std::string& address, HotplugEvent event)> hotplugSignal;

private:
    void eventLoop();

    const std::chrono::milliseconds hotplugPollPeriod_;
    std::shared_ptr<libusb_context> context_; // shared with the lines

    std::mutex lock_;
    std::condition_variable wakeUp_;
    std::atomic<bool> running_{false};
    std::atomic<int> openLines_{0};
    std::thread thread_;
};
