/*
 * Compares the recorders attached at each poll with those of the poll before and signals the
 * differences. The driver's list is filtered by serial number into a set of addresses, from which
 * the tracker works out what appeared and disappeared.
 */
#include "io/ftdi/ftdihotplugnotifier.h"

#include "io/lineaddress.h"
#include "log.h"

#include <set>

FtdiHotplugNotifier::FtdiHotplugNotifier(FtdiDriver::Ptr driver, std::chrono::milliseconds pollPeriod)
    : driver_(std::move(driver)), poller_(pollPeriod, [this] { detectHotplugEvents(); }) {}

FtdiHotplugNotifier::~FtdiHotplugNotifier() { stop(); }

void FtdiHotplugNotifier::start() { poller_.start(); }

void FtdiHotplugNotifier::stop() {
    LOG(TRACE) << "";
    poller_.stop();
}

// The comparison is case-sensitive: "MV123A" passes, "MV123" and "mv123A" do not.
bool FtdiHotplugNotifier::isRecorderSerialNumber(const std::string& serialNumber) {
    return serialNumber.size() >= 3 && serialNumber.starts_with("MV") && serialNumber.ends_with("A");
}

std::string FtdiHotplugNotifier::addressOf(const std::string& serialNumber) {
    return LineAddress::ftdi(QString::fromStdString(serialNumber)).toString().toStdString();
}

void FtdiHotplugNotifier::detectHotplugEvents() {
    LOG(TRACE) << "";
    uint32_t count = 0;
    const FtdiDriver::Status status = driver_->createDeviceInfoList(count);
    LOG(DEBUG) << "ftdi hotplug devices: " << count;
    // A failed driver call leaves before the tracker is updated. Otherwise the empty set would
    // report every known recorder as unplugged.
    if (status != FtdiDriver::Ok)
        return;
    std::vector<FtdiDriver::DeviceInfo> devices;
    if (driver_->getDeviceInfoList(devices) != FtdiDriver::Ok)
        return;
    // A set, so a serial number listed twice counts once.
    std::set<std::string> present;
    for (const auto& device : devices) {
        const std::string address = addressOf(device.serialNumber);
        LOG(DEBUG) << address;
        if (isRecorderSerialNumber(device.serialNumber))
            present.insert(address);
    }
    const HotplugTracker::Changes changes = tracker_.update(present);
    for (const auto& address : changes.appeared)
        attachedSignal(address);
    for (const auto& address : changes.disappeared)
        detachedSignal(address);
}
