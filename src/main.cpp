#include "device/devicemanager.h"
#include "device/programfeatures.h"
#include "device/standarddeviceinitializer.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "log.h"
#include "ui/devicewidgetregistry.h"
#include "ui/mainwindow.h"
#include "ui/mainwindowcontroller.h"
#include "ui/morvel18/morvel18widgetfactory.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"
#include "ui/screenshotrunner.h"

#include <QApplication>
#include <exception>
#include <memory>

namespace {

constexpr const char* kVersion = "3.3.7";

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(qtMessageHandler);
    const bool debug = debugRequested(argc, argv);

    // Plug-ins (image formats, platforms) are looked for beside the program too.
    QStringList paths = QCoreApplication::libraryPaths();
    paths << "." << "imageformats" << "platforms";
    QCoreApplication::setLibraryPaths(paths);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain("morvel.invalid");
    QCoreApplication::setOrganizationName("Dravix");
    QCoreApplication::setApplicationName("morvel-control");
    QCoreApplication::setApplicationVersion(kVersion);

    initLogging(debug);
    LOG(INFO) << "Started morvel-control v" << kVersion;

    // Declared in the order of creation, so that they are released in reverse: the window first.
    auto connectionManager = std::make_shared<ConnectionManager>();
    connectionManager->start();
    auto lineManager = std::make_shared<LineManager>(connectionManager);
    auto featureRegistry = createProgramFeatureRegistry();
    auto initializer = std::make_shared<StandardDeviceInitializer>(featureRegistry);
    auto deviceManager = std::make_shared<DeviceManager>(initializer, lineManager, connectionManager);
    auto widgetRegistry = std::make_shared<DeviceWidgetRegistry>();
    widgetRegistry->add(std::make_shared<Morvel8DeviceWidgetFactory>());
    widgetRegistry->add(std::make_shared<Morvel18WidgetFactory>());
    auto controller = std::make_shared<MainWindowController>(connectionManager, deviceManager);
    auto window = std::make_shared<MainWindow>(connectionManager, controller, widgetRegistry);
    window->setWindowTitle(QString("Morvel-control v") + kVersion);
    window->resize(1024, 700);
    window->show();
    // Documentation aid, not for operators: "--screenshot FILE HOST" connects to HOST through the
    // form, saves the window once the recorder's page shows, and quits.
    std::unique_ptr<ScreenshotRunner> screenshot = ScreenshotRunner::fromArguments(QCoreApplication::arguments(), window.get());

    try {
        const int exitCode = app.exec();
        connectionManager->stop();
        return exitCode;
    } catch (const std::exception& e) {
        LOG(WARNING) << "Main thread crashed: " << e.what();
        return 0;
    }
}
