#include "device/recorderinrecord.h"

#include "device/device.h"

#include <fmt/format.h>

std::string recorderInRecord(const QString& name, uint32_t serial, const QString& address) {
    const std::string who = name.isEmpty() ? std::string("unnamed") : name.toStdString();
    if (serial == 0)
        return fmt::format("{} ({})", who, address.toStdString());
    return fmt::format("{} (serial {:08X}, {})", who, serial, address.toStdString());
}

std::string recorderInRecord(const Device& device) { return recorderInRecord(device.displayName(), device.serial(), device.address()); }
