#include "ui/morvel8/morvel8devicewidgetfactory.h"

#include "ui/morvel8/morvel8statuswidget.h"
#include "ui/common/filesystembrowser.h"
#include "ui/genericdevicewidget.h"

#include <QCoreApplication>

bool Morvel8DeviceWidgetFactory::canCreateWidget(const Device::Ptr& device) {
    switch (device->type()) {
    case 202:
    case 203:
    case 204:
    case 210:
        return true;
    default:
        return false;
    }
}

GenericDeviceWidget* Morvel8DeviceWidgetFactory::createWidget(const Device::Ptr& device) {
    auto* page = new GenericDeviceWidget();
    page->setStatusWidget(new Morvel8StatusWidget(device));
    // Tabs, in this order, as their widgets arrive: "Settings", "Stream", "Filesystem", then
    // "Maintenance" for type 210 or "Timetable" and "Maintenance" for the others.
    if (auto files = device->featureAs<FilesystemFeature>("filesystem"))
        page->addPage(new FilesystemBrowser(files), QCoreApplication::translate("Morvel8DeviceWidgetFactory", "Filesystem"));
    return page;
}
