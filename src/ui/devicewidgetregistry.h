#pragma once

#include "device/device.h"

#include <memory>
#include <vector>

class GenericDeviceWidget;

// Builds the page of the recorder models it serves.
class DeviceWidgetFactory {
public:
    using Ptr = std::shared_ptr<DeviceWidgetFactory>;

    virtual ~DeviceWidgetFactory() = default;
    virtual bool canCreateWidget(const Device::Ptr& device) = 0;
    // A new page, owned by the caller.
    virtual GenericDeviceWidget* createWidget(const Device::Ptr& device) = 0;
};

// The widget factories in the order they were added; the first that serves a device builds its page.
class DeviceWidgetRegistry {
public:
    using Ptr = std::shared_ptr<DeviceWidgetRegistry>;

    void add(const DeviceWidgetFactory::Ptr& factory) { factories_.push_back(factory); }
    // The page, owned by the caller, or null when no factory serves the device.
    GenericDeviceWidget* createWidget(const Device::Ptr& device) const;

private:
    std::vector<DeviceWidgetFactory::Ptr> factories_;
};
