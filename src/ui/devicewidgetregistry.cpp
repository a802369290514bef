/*
 * Walks the factories in order, so one added earlier hides a later one for the same device.
 */
#include "ui/devicewidgetregistry.h"

#include "ui/genericdevicewidget.h"

GenericDeviceWidget* DeviceWidgetRegistry::createWidget(const Device::Ptr& device) const {
    for (const auto& factory : factories_)
        if (factory->canCreateWidget(device))
            return factory->createWidget(device);
    return nullptr;
}
