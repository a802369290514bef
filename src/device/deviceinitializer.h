#pragma once

#include "device/device.h"

#include <QObject>
#include <QString>
#include <memory>

// Identifies a new device and installs its features, then announces it.
class DeviceInitializer : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<DeviceInitializer>;

    virtual void initializeDevice(const Device::Ptr& device, const Reactor::Ptr& reactor) = 0;

Q_SIGNALS:
    void deviceInitialized(QString address);
};
