#include "io/ftdi/ftdilineservice.h"

#include "common/contract.h"
#include "log.h"

#include <algorithm>

FtdiLineService::FtdiLineService(FtdiDriver::Ptr driver, std::chrono::milliseconds hotplugPollPeriod)
    : driver_(std::move(driver)), hotplugPollPeriod_(hotplugPollPeriod) {}

FtdiLineService::~FtdiLineService() { stop(); }

void FtdiLineService::start() {
    std::lock_guard lock(runLock_);
    if (running_)
        return;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void FtdiLineService::stop() {
    {
        std::lock_guard lock(runLock_);
        if (!running_)
            return;
        running_ = false;
    }
    stopRequested_.notify_all();
    thread_.join();
}

void FtdiLineService::run() {
    FtdiHotplugNotifier notifier(driver_, hotplugPollPeriod_);
    notifier.attachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Attached); });
    notifier.detachedSignal.connect([this](const std::string& address) { hotplugSignal(address, HotplugEvent::Detached); });
    notifier.start();
    {
        std::unique_lock lock(runLock_);
        stopRequested_.wait(lock, [this] { return !running_; });
    }
    notifier.stop();
}

FtdiLine::Ptr FtdiLineService::open(const std::string& address) {
    MORVEL_EXPECTS(address.starts_with(kAddressPrefix));
    const std::string serialNumber = address.substr(std::char_traits<char>::length(kAddressPrefix));
    // As on USB, only recorders are opened: a bridge of anything else is never touched.
    if (!FtdiHotplugNotifier::isRecorderSerialNumber(serialNumber))
        return nullptr;
    FtdiDriver::Handle handle = nullptr;
    if (driver_->openBySerialNumber(serialNumber, handle) != FtdiDriver::Ok)
        return nullptr;
    auto line = std::make_shared<FtdiLine>(QString::fromStdString(address), driver_, handle);
    {
        std::lock_guard lock(linesLock_);
        lines_.push_back(line);
    }
    lineConnectedSignal(line);
    return line;
}

void FtdiLineService::close(const std::string& address) {
    FtdiLine::Ptr released;
    {
        std::lock_guard lock(linesLock_);
        const QString id = QString::fromStdString(address);
        auto it = std::find_if(lines_.begin(), lines_.end(), [&](const FtdiLine::Ptr& line) { return line->id() == id; });
        if (it == lines_.end())
            return;
        released = std::move(*it);
        lines_.erase(it);
    }
    // Released here, outside the lock: the last owner's release joins the line's threads.
}

IoLine::Ptr FtdiLineService::openLine(const QString& address) { return open(address.toStdString()); }

void FtdiLineService::closeLine(const IoLine::Ptr& line) { close(line->id().toStdString()); }

boost::signals2::connection FtdiLineService::subscribeLineConnected(LineHandler handler) {
    return lineConnectedSignal.connect([handler = std::move(handler)](const FtdiLine::Ptr& line) { handler(line); });
}

boost::signals2::connection FtdiLineService::subscribeHotplug(HotplugHandler handler) {
    return hotplugSignal.connect(std::move(handler));
}
