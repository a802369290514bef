/*
 * Picks devices by their numeric type alone and builds the page that shows such a device.
 */
#pragma once

#include "ui/devicewidgetregistry.h"

// Pages of Morvel-18 recorders (type 18).
class Morvel18WidgetFactory : public DeviceWidgetFactory {
public:
    static constexpr uint32_t kType = 18;

    bool canCreateWidget(const Device::Ptr& device) override;
    GenericDeviceWidget* createWidget(const Device::Ptr& device) override;
};
