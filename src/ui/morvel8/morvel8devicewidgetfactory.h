#pragma once

#include "ui/devicewidgetregistry.h"

// Pages of the Morvel-8 family: types 202, 203 and 204 (Morvel-8) and 210 (Morvel-8L).
class Morvel8DeviceWidgetFactory : public DeviceWidgetFactory {
public:
    bool canCreateWidget(const Device::Ptr& device) override;
    GenericDeviceWidget* createWidget(const Device::Ptr& device) override;
};
