/*
 * Holds what is known of one recorder and can reboot it. The reboot is a coroutine handed to the
 * line's reactor, which sends the request and records as an operator action whether it was done or
 * failed.
 */
#include "device/device.h"

#include "device/recorderinrecord.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/taskfailure.h"
#include "log.h"

#include <fmt/format.h>

Device::Device(const QString& address, const Reactor::Ptr& reactor) : address_(address), reactor_(reactor) {
    LOG(TRACE) << "Device created: " << address;
}

Device::~Device() { LOG(TRACE) << "Device destroyed: " << address_; }

Feature::Ptr Device::feature(const std::string& name) const {
    for (const auto& f : features_)
        if (f->name() == name)
            return f;
    return {};
}

void Device::setIdentity(uint32_t serial, uint32_t type, uint16_t typeRevision, const QString& name) {
    serial_ = serial;
    type_ = type;
    typeRevision_ = typeRevision;
    name_ = name;
}

QString Device::displayName() const {
    if (!name_.isEmpty())
        return name_;
    // Zero-padded lower case: serial 0x1A2B shows as 00001a2b, and a device without an identity
    // yet as 00000000.
    return QString::fromStdString(fmt::format("{:08x}", serial_));
}

QString deviceModelName(uint32_t type) {
    switch (type) {
    case 202:
    case 203:
    case 204: return QStringLiteral("Morvel-8");
    case 210: return QStringLiteral("Morvel-8L");
    case 18: return QStringLiteral("Morvel-18");
    default: return {};
    }
}

namespace {

// The recorder's name in the coroutine's own frame: it outlives any caller.
TaskCoroutine reboot(Task::YieldType& yield, std::string recorder) {
    const MmxpPacket request = MmxpPacketFactory().rebootRequest();
    try {
        co_await Task::request(yield, request);
    } catch (...) {
        recordOperatorAction(recorder, "reboot", "failed: " + TaskFailure::reasonOfCurrent().toStdString());
        // Rethrown so that the task still ends with the exception; "done" is recorded only on
        // success.
        throw;
    }
    recordOperatorAction(recorder, "reboot", "done");
}

} // namespace

TaskTypeId Device::rebootDevice() {
    // The name is taken at the time of the call and the closure captures no Device, so the
    // coroutine does not touch this object later.
    return reactor_->addTask(address_, [recorder = recorderInRecord(*this)](Task::YieldType& yield) { return reboot(yield, recorder); });
}
