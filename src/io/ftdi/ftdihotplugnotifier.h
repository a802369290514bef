#pragma once

#include "io/ftdi/ftdidriver.h"
#include "io/hotplug/hotplugtracker.h"
#include "io/hotplug/periodicpoller.h"

#include <boost/signals2/signal.hpp>

#include <chrono>
#include <string>

// Polls the driver's list of bridges and reports recorders ("ftdi://" + serial number, for serial
// numbers of the form "MV...A") appearing and disappearing. The first poll reports those present.
class FtdiHotplugNotifier {
public:
    static constexpr std::chrono::milliseconds kPollPeriod{3000};

    explicit FtdiHotplugNotifier(FtdiDriver::Ptr driver, std::chrono::milliseconds pollPeriod = kPollPeriod);
    ~FtdiHotplugNotifier();

    void start();
    void stop();

    // Both emitted on the polling thread, appeared addresses first, each in ascending order.
    boost::signals2::signal<void(const std::string& address)> attachedSignal;
    boost::signals2::signal<void(const std::string& address)> detachedSignal;

    static bool isRecorderSerialNumber(const std::string& serialNumber);
    static std::string addressOf(const std::string& serialNumber);

private:
    void detectHotplugEvents();

    const FtdiDriver::Ptr driver_;
    HotplugTracker tracker_; // polling thread only
    PeriodicPoller poller_;
};
