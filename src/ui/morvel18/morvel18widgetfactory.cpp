/*
 * Recognizes a device by its type and assembles its page: the status area first, then a tab for
 * each of the two features the device has. The settings feature is looked up beforehand because
 * the settings widget's constructor throws without it.
 */
#include "ui/morvel18/morvel18widgetfactory.h"

#include "device/features/common/genericsetupfeature.h"
#include "ui/common/filesystembrowser.h"
#include "ui/genericdevicewidget.h"
#include "ui/morvel18/morvel18settingswidget.h"
#include "ui/morvel18/morvel18statuswidget.h"

#include <QCoreApplication>

bool Morvel18WidgetFactory::canCreateWidget(const Device::Ptr& device) { return device->type() == kType; }

GenericDeviceWidget* Morvel18WidgetFactory::createWidget(const Device::Ptr& device) {
    auto* page = new GenericDeviceWidget();
    page->setStatusWidget(new Morvel18StatusWidget(device));
    // Tabs, as their widgets arrive: "Settings", then "Filesystem" when the device has a file
    // system feature.
    if (device->featureAs<GenericSetupFeature>("settings"))
        page->addPage(new Morvel18SettingsWidget(device), Morvel18SettingsWidget::tr("Settings"));
    // The class has no Q_OBJECT and so no tr() with its own context; the context is named here
    // instead.
    if (auto files = device->featureAs<FilesystemFeature>("filesystem"))
        page->addPage(new FilesystemBrowser(files), QCoreApplication::translate("Morvel18WidgetFactory", "Filesystem"));
    return page;
}
