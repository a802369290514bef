/*
 * Decides which recorder types get a Morvel-8 page and builds that page: a status widget, then the
 * tabs. The tabs depend on the type and on the features the device offers. Type 210 gets its own
 * maintenance widget and no timetable, and a missing filesystem or timetable feature leaves out
 * its tab without stopping the rest.
 */
#include "ui/morvel8/morvel8devicewidgetfactory.h"

#include "common/errors.h"
#include "log.h"
#include "ui/common/filesystembrowser.h"
#include "ui/common/timetableeditor/timetableeditor.h"
#include "ui/morvel8/morvel8calibrationwidget.h"
#include "ui/morvel8/morvel8datastreamwidget.h"
#include "ui/morvel8/morvel8lmaintenancewidget.h"
#include "ui/morvel8/morvel8setupeditor.h"
#include "ui/morvel8/morvel8statuswidget.h"
#include "ui/genericdevicewidget.h"

#include <QCoreApplication>
#include <QTabWidget>

namespace {

// The same number stands as a literal in canCreateWidget, so a change has to be made in both
// places.
constexpr uint32_t kMorvel8L = 210;

// The "Timetable" tab, its title marked with "*" while the list holds changes the recorder has
// not got. A recorder without a timetable feature gets no tab.
void addTimetableTab(GenericDeviceWidget* page, const Device::Ptr& device) {
    try {
        // A morvel_control_error thrown here skips addPage, so the page goes on without this tab;
        // other exceptions pass on to the caller.
        auto* editor = new TimetableEditor(device);
        page->addPage(editor, TimetableEditor::tr("Timetable"));
        QObject::connect(editor, &TimetableEditor::unsavedChangesChanged, page, [page, editor](bool unsaved) {
            // Looked up at each change, since a tab's index can shift; it is -1 once the editor is
            // no longer among the tabs.
            const int index = page->tabs()->indexOf(editor);
            if (index >= 0)
                page->tabs()->setTabText(index, unsaved ? TimetableEditor::tr("Timetable*") : TimetableEditor::tr("Timetable"));
        });
    } catch (const morvel_control_error& error) {
        LOG(WARNING) << "No timetable tab: " << error.what();
    }
}

void addMaintenanceTab(GenericDeviceWidget* page, const Device::Ptr& device) {
    QWidget* maintenance = nullptr;
    if (device->type() == kMorvel8L)
        maintenance = new Morvel8LMaintenanceWidget(device);
    else
        maintenance = new Morvel8CalibrationWidget(device);
    // Both widgets take their title from one translation context, so the tab is named alike for
    // all types.
    page->addPage(maintenance, Morvel8CalibrationWidget::tr("Maintenance"));
}

} // namespace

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
    // Created without a parent and returned as a raw pointer: the caller takes it over.
    auto* page = new GenericDeviceWidget();
    page->setStatusWidget(new Morvel8StatusWidget(device));
    // Tabs, in this order, as their widgets arrive: "Settings", "Stream", "Filesystem", then
    // "Maintenance" for type 210 or "Timetable" and "Maintenance" for the others.
    page->addPage(new Morvel8SetupEditor(device), Morvel8SetupEditor::tr("Settings"));
    page->addPage(new Morvel8DatastreamWidget(device), Morvel8DatastreamWidget::tr("Stream"));
    if (auto files = device->featureAs<FilesystemFeature>("filesystem"))
        page->addPage(new FilesystemBrowser(files), QCoreApplication::translate("Morvel8DeviceWidgetFactory", "Filesystem"));
    if (device->type() != kMorvel8L)
        addTimetableTab(page, device);
    addMaintenanceTab(page, device);
    return page;
}
