#pragma once

#include "io/ftdi/ftdidriver.h"
#include "io/ftdi/ftdihotplugnotifier.h"
#include "io/ftdi/ftdiline.h"
#include "io/lineservice.h"

#include <boost/signals2/signal.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Opens FTDI lines by address ("ftdi://" + the bridge's serial number) and reports recorders
// appearing and disappearing, detected by an FtdiHotplugNotifier run by the service's thread.
class FtdiLineService : public LineService {
public:
    explicit FtdiLineService(FtdiDriver::Ptr driver,
                             std::chrono::milliseconds hotplugPollPeriod = FtdiHotplugNotifier::kPollPeriod);
    ~FtdiLineService() override;
    FtdiLineService(const FtdiLineService&) = delete;
    FtdiLineService& operator=(const FtdiLineService&) = delete;

    void start() override;
    void stop() override;

    // Opens the recorder bridge named by the FTDI address, keeps the line and returns it. Throws
    // std::runtime_error saying why when the bridge belongs to no recorder or cannot be opened.
    FtdiLine::Ptr open(const LineAddress& address);
    // The same for an address as text, which must be an FTDI address.
    FtdiLine::Ptr open(const std::string& address);
    // Forgets the line; the bridge is closed when the line's last owner releases it.
    void close(const std::string& address);

    IoLine::Ptr openLine(const LineAddress& address) override { return open(address); }
    void closeLine(const IoLine::Ptr& line) override;
    boost::signals2::connection subscribeHotplug(HotplugHandler handler) override;

    // Emitted on the hotplug polling thread.
    boost::signals2::signal<void(const std::string& address, HotplugEvent event)> hotplugSignal;

private:
    void run();

    const FtdiDriver::Ptr driver_;
    const std::chrono::milliseconds hotplugPollPeriod_;

    std::mutex linesLock_;
    std::vector<FtdiLine::Ptr> lines_;

    std::mutex runLock_;
    std::condition_variable stopRequested_;
    bool running_ = false;
    std::thread thread_;
};
