/*
 * Keeps a hotplug watch and a list of opened FTDI lines behind one service. The thread made by
 * start() owns the notifier and sleeps until stop() clears running_, while the notifier's two
 * signals are merged into hotplugSignal. Opening goes from address to serial number to driver
 * handle to a shared FtdiLine, which lines_ also holds until close() takes it out. runLock_ guards
 * the running state and linesLock_ the list.
 */
#include "io/ftdi/ftdilineservice.h"

#include "common/contract.h"
#include "log.h"

#include <algorithm>
#include <stdexcept>

FtdiLineService::FtdiLineService(FtdiDriver::Ptr driver, std::chrono::milliseconds hotplugPollPeriod)
    : driver_(std::move(driver)), hotplugPollPeriod_(hotplugPollPeriod) {}

FtdiLineService::~FtdiLineService() { stop(); }

void FtdiLineService::start() {
    std::lock_guard lock(runLock_);
    // A second start is ignored: assigning to a std::thread that is still joinable would terminate
    // the program.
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
    // Notified and joined with runLock_ released, because run() must take it again to see the
    // change and leave its wait.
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
        // The condition is tested before sleeping, so a stop() that got in before this point is
        // not missed.
        stopRequested_.wait(lock, [this] { return !running_; });
    }
    notifier.stop();
}

FtdiLine::Ptr FtdiLineService::open(const std::string& address) {
    const LineAddress parsed = LineAddress::fromString(QString::fromStdString(address));
    MORVEL_EXPECTS(parsed.scheme() == LineAddress::Scheme::Ftdi);
    return open(parsed);
}

FtdiLine::Ptr FtdiLineService::open(const LineAddress& address) {
    MORVEL_EXPECTS(address.scheme() == LineAddress::Scheme::Ftdi);
    const std::string serialNumber = address.serialNumber().toStdString();
    // As on USB, only recorders are opened: a bridge of anything else is never touched.
    if (!FtdiHotplugNotifier::isRecorderSerialNumber(serialNumber))
        throw std::runtime_error(tr("the FTDI bridge %1 belongs to no recorder").arg(address.serialNumber()).toStdString());
    FtdiDriver::Handle handle = nullptr;
    if (const FtdiDriver::Status status = driver_->openBySerialNumber(serialNumber, handle); status != FtdiDriver::Ok) {
        const QString reason = status == FtdiDriver::DeviceNotFound    ? tr("no FTDI bridge with this serial number is attached")
                               : status == FtdiDriver::DeviceNotOpened ? tr("the FTDI bridge is attached but cannot be opened")
                                                                       : tr("the FTDI bridge cannot be opened (driver status %1)").arg(static_cast<int>(status));
        throw std::runtime_error(reason.toStdString());
    }
    auto line = std::make_shared<FtdiLine>(address.toString(), driver_, handle);
    // Locked only now, so that a slow open in the driver does not hold up close() on another line.
    std::lock_guard lock(linesLock_);
    lines_.push_back(line);
    return line;
}

void FtdiLineService::close(const std::string& address) {
    FtdiLine::Ptr released;
    {
        std::lock_guard lock(linesLock_);
        const QString id = QString::fromStdString(address);
        // Takes out the first match only: with two entries of the same id, one stays in the list.
        auto it = std::find_if(lines_.begin(), lines_.end(), [&](const FtdiLine::Ptr& line) { return line->id() == id; });
        if (it == lines_.end())
            return;
        released = std::move(*it);
        lines_.erase(it);
    }
    // Released here, outside the lock: the last owner's release joins the line's threads.
}

void FtdiLineService::closeLine(const IoLine::Ptr& line) { close(line->id().toStdString()); }

boost::signals2::connection FtdiLineService::subscribeHotplug(HotplugHandler handler) {
    return hotplugSignal.connect(std::move(handler));
}
