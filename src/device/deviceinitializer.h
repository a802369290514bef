#pragma once

#include "device/device.h"

#include <QObject>
#include <QString>
#include <memory>

// Identifies a new device and installs its features, then announces it; a device that does not
// answer is reported as such and tried again until it does (or its line goes).
class DeviceInitializer : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<DeviceInitializer>;

    virtual void initializeDevice(const Device::Ptr& device, const Reactor::Ptr& reactor) = 0;

Q_SIGNALS:
    void deviceInitialized(QString address);
    // The tries to identify the device failed, for `reason`; more follow.
    void deviceIdentificationFailed(QString address, QString reason);
};
