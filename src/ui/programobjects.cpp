#include "ui/programobjects.h"

#include "device/programfeatures.h"
#include "ui/morvel18/morvel18widgetfactory.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"

#include <utility>

ProgramObjects::ProgramObjects() : ProgramObjects(Options{}) {}

ProgramObjects::ProgramObjects(Options options) {
    connectionManager = std::make_shared<ConnectionManager>(options.services ? *options.services : LineServices::standard());
    connectionManager->start();
    lineManager = std::make_shared<LineManager>(connectionManager, options.reactorTiming);
    featureRegistry = options.features ? options.features : createProgramFeatureRegistry();
    initializer = std::make_shared<StandardDeviceInitializer>(featureRegistry);
    deviceManager = std::make_shared<DeviceManager>(initializer, lineManager, connectionManager);
    widgetRegistry = std::make_shared<DeviceWidgetRegistry>();
    widgetRegistry->add(std::make_shared<Morvel8DeviceWidgetFactory>());
    widgetRegistry->add(std::make_shared<Morvel18WidgetFactory>());
    controller = std::make_shared<MainWindowController>(connectionManager, deviceManager, lineManager);
    window = std::make_shared<MainWindow>(connectionManager, controller, widgetRegistry);
}

void ProgramObjects::stop() {
    if (!std::exchange(stopped_, true))
        connectionManager->stop();
}

ProgramObjects::~ProgramObjects() {
    stop();
    window.reset();
    controller.reset();
    widgetRegistry.reset();
    deviceManager.reset();
    initializer.reset();
    featureRegistry.reset();
    lineManager.reset();
    connectionManager.reset();
}
