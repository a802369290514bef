#include "log.h"
#include "ui/mainwindow.h"
#include "ui/programobjects.h"
#include "ui/screenshotrunner.h"

#include "version.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// The log's file name is repeated here as plain text, so a change of kLogFileName has to be made
// here too.
const char* const kHelp =
    "Usage: morvel-control [--debug] [Qt options]\n"
    "\n"
    "The desktop program with which field operators run Morvel seismic recorders over Ethernet\n"
    "(TCP port 5513), USB or an FTDI USB-serial bridge: state, clock, GPS, power and network,\n"
    "settings, the live stream and its recording, the recorder's storage and downloads, the\n"
    "recording timetable, calibration and GPS firmware.\n"
    "\n"
    "Options:\n"
    "  --debug     write trace and debug records to the log too (first argument only)\n"
    "  -h, --help  show this help\n"
    "  --version   show the program's name and version\n"
    "\n"
    "The log goes to morvel-control.log in the working directory. USB recorders and FTDI bridges\n"
    "are opened through the plugdev group.\n";

// Help and version are answered before the window system is touched, so they need no display.
bool printedInformation(int argc, char** argv) {
    // Unlike --debug, these options count at any position, and the first one found decides:
    // "--help --version" prints the help alone.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("morvel-control %s\n", kMorvelVersion);
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (printedInformation(argc, argv))
        return 0;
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
    QCoreApplication::setApplicationVersion(kMorvelVersion);
    QIcon icon;
    for (const int size : {48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/images/morvel-control-%1.png").arg(size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("invalid.morvel.MorvelControl"));

    initLogging(debug);
    LOG(INFO) << "Started morvel-control v" << kMorvelVersion;

    // Released after the connection manager has stopped, in reverse: the window first.
    ProgramObjects program;
    MainWindow* window = program.window.get();
    window->setWindowTitle(QString("Morvel-control v") + kMorvelVersion);
    window->resize(1024, 700);
    window->show();
    // Documentation aid, not for operators: "--screenshot FILE HOST" connects to HOST through the
    // form, saves the window once the recorder's page shows, and quits.
    std::unique_ptr<ScreenshotRunner> screenshot = ScreenshotRunner::fromArguments(QCoreApplication::arguments(), window);

    try {
        return app.exec();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Main thread crashed: " << e.what();
        return 0;
    }
}
