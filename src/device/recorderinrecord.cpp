/*
 * Builds the text that names a recorder in the log and writes the operator action records that
 * carry it; the Device overload only gathers the three values.
 */
#include "device/recorderinrecord.h"

#include "device/device.h"

#include "log.h"

#include <fmt/format.h>

void recordOperatorAction(const std::string& recorder, const std::string& action, const std::string& outcome) {
    LOG(INFO) << "Operator action: " << recorder << ": " << action << ": " << outcome;
}

std::string recorderInRecord(const QString& name, uint32_t serial, const QString& address) {
    const std::string who = name.isEmpty() ? std::string("unnamed") : name.toStdString();
    // Serial 0 is left out instead of shown as 00000000; 255 reads as 000000FF.
    if (serial == 0)
        return fmt::format("{} ({})", who, address.toStdString());
    return fmt::format("{} (serial {:08X}, {})", who, serial, address.toStdString());
}

std::string recorderInRecord(const Device& device) { return recorderInRecord(device.name(), device.serial(), device.address()); }
