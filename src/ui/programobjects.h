#pragma once

#include "device/devicemanager.h"
#include "device/featurefactoryregistry.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "ui/devicewidgetregistry.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowcontroller.h"

#include <memory>
#include <optional>

// The program's long-lived objects, each made with the ones it uses (the connection manager
// started at once), and released after the connection manager has stopped, in the reverse order:
// the window first, which closes every tab and so disconnects every recorder. The entry point
// holds one; so do the benchmarks and tests that run the whole window.
struct ProgramObjects {
    struct Options {
        // The USB, TCP and FTDI services of the machine unless given.
        std::optional<LineServices> services;
        ReactorTiming reactorTiming;
        // Every feature of the program unless given.
        FeatureFactoryRegistry::Ptr features;
    };

    ProgramObjects();
    explicit ProgramObjects(Options options);
    ~ProgramObjects();
    ProgramObjects(const ProgramObjects&) = delete;
    ProgramObjects& operator=(const ProgramObjects&) = delete;

    // Stops the connection manager (once), as the program does when its event loop returns.
    void stop();

    ConnectionManager::Ptr connectionManager;
    LineManager::Ptr lineManager;
    FeatureFactoryRegistry::Ptr featureRegistry;
    std::shared_ptr<StandardDeviceInitializer> initializer;
    DeviceManager::Ptr deviceManager;
    DeviceWidgetRegistry::Ptr widgetRegistry;
    MainWindowController::Ptr controller;
    std::shared_ptr<MainWindow> window;

private:
    bool stopped_ = false;
};
