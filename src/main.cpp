#include "log.h"

#include <QApplication>
#include <QMainWindow>
#include <cstring>

namespace {
constexpr const char* kVersion = "3.3.7";
}

int main(int argc, char** argv) {
    qInstallMessageHandler(qtMessageHandler);
    const bool debug = argc > 1 && std::strcmp(argv[1], "--debug") == 0;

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

    QMainWindow window;
    window.setWindowTitle(QString("Morvel-control v") + kVersion);
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
