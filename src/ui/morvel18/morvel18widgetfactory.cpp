#include "ui/morvel18/morvel18widgetfactory.h"

#include "ui/deviceidentitywidget.h"
#include "ui/genericdevicewidget.h"

bool Morvel18WidgetFactory::canCreateWidget(const Device::Ptr& device) { return device->type() == kType; }

GenericDeviceWidget* Morvel18WidgetFactory::createWidget(const Device::Ptr& device) {
    auto* page = new GenericDeviceWidget();
    // The recorder's identity stands in the status area until the Morvel-18 status widget exists.
    page->setStatusWidget(new DeviceIdentityWidget(device));
    // Tabs, as their widgets arrive: "Settings", then "Filesystem" when the device has a file
    // system feature.
    return page;
}
