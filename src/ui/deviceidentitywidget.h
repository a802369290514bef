#pragma once

#include "device/device.h"

#include <QWidget>

// The status area of a recorder page until the model's own status widget takes its place: who the
// recorder said it is when it was identified, and where it is connected.
class DeviceIdentityWidget : public QWidget {
    Q_OBJECT
public:
    explicit DeviceIdentityWidget(const Device::Ptr& device, QWidget* parent = nullptr);
};
