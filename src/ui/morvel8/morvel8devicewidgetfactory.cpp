#include "ui/morvel8/morvel8devicewidgetfactory.h"

#include "ui/morvel8/morvel8setupeditor.h"
#include "ui/morvel8/morvel8statuswidget.h"
#include "ui/genericdevicewidget.h"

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
    page->addPage(new Morvel8SetupEditor(device), Morvel8SetupEditor::tr("Settings"));
    return page;
}
