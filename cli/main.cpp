// morvelctl: runs one command on a Morvel recorder from the command line.
#include "commandline.h"
#include "common/interrupthandler.h"
#include "fleetcommand.h"
#include "output.h"
#include "secrets.h"
#include "session.h"

#include "log.h"
#include "version.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Holds for commands that are not long-running and were given no --timeout.
constexpr std::chrono::milliseconds kDefaultTimeout{60000};

// FleetRun::reasonOf() in a parent morvelctl looks for this prefix, so the two must change
// together.
void printError(const QString& message) {
    std::fprintf(stderr, "morvelctl: %s\n", Output::terminalSafe(message).toLocal8Bit().constData());
    std::fflush(stderr);
}

// Qt's own diagnostics go to the log, never to standard output.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        LOG(DEBUG) << message.toStdString();
    else
        LOG(WARNING) << message.toStdString();
}

// Whether the command draws pictures (psd), which needs fonts and so a GUI application, on the
// offscreen platform: no display is ever used.
bool drawsPictures(int argc, char** argv) {
    // Reads argv before any parser has, because the kind of application must be chosen first. The
    // first word that is no option decides. The two options named here are skipped with their
    // value: in "--timeout 30 psd" the 30 would otherwise be taken for the command.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--timeout") == 0 || std::strcmp(argv[i], "--parallel") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] != '-')
            return std::strcmp(argv[i], "psd") == 0;
    }
    return false;
}

// Qt keeps a reference to argc for as long as the application lives, so it is passed by reference
// down from main, whose variable outlives the application.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (!drawsPictures(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    // Must be set before the application is made, since its constructor loads the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

// The application comes first because arguments() needs it. Errors in parsing, --version and
// --help return before initLogging(). Status 2 stands for unusable arguments, 1 for a command that
// failed.
int main(int argc, char** argv) {
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    QCoreApplication::setOrganizationDomain("morvel.invalid");
    QCoreApplication::setOrganizationName("Dravix");
    QCoreApplication::setApplicationName("morvelctl");
    QCoreApplication::setApplicationVersion(kMorvelVersion);

    Invocation invocation;
    try {
        invocation = parseCommandLine(QCoreApplication::arguments().mid(1));
    } catch (const UsageError& e) {
        printError(QString::fromStdString(e.what()));
        std::fputs("Try 'morvelctl --help'.\n", stderr);
        return 2;
    }
    if (invocation.version) {
        std::printf("morvelctl %s\n", kMorvelVersion);
        return 0;
    }
    if (invocation.help) {
        // --help may come without a command, which is why the pointer is tested here and followed
        // only further down.
        const QString help = invocation.command ? commandHelp(*invocation.command) : programHelp();
        std::fputs(help.toLocal8Bit().constData(), stdout);
        return 0;
    }

    initLogging(invocation.debug, kMaxLogFileSize, invocation.debug ? LogConsole::StandardError : LogConsole::None);
    qInstallMessageHandler(logQtMessage);
    LOG(INFO) << "Started morvelctl v" << kMorvelVersion << ": "
              << withSecretArgumentsHidden(QCoreApplication::arguments()).join(' ').toStdString();

    const CommandSpec& command = *invocation.command;
    Session::Options options;
    // Seconds become milliseconds rounded to the nearest: 1.5 gives 1500, and 0.0004 gives 0. A
    // long-running command without --timeout keeps the value Session::Options starts with.
    if (invocation.timeoutSeconds)
        options.timeout = std::chrono::milliseconds(static_cast<long long>(*invocation.timeoutSeconds * 1000.0 + 0.5));
    else if (!command.longRunning)
        options.timeout = kDefaultTimeout;
    options.surviveLineLoss = command.longRunning;

    // No session is opened on this path: a command such as psd works on files, and each recorder
    // of a fleet gets a morvelctl of its own, which opens its session further down.
    if (!command.takesAddress() || invocation.severalRecorders) {
        int status = 0;
        try {
            Output output(invocation.json);
            status = command.takesAddress() ? runOnFleet(invocation) : command.runWithoutRecorder(invocation, output);
        } catch (const UsageError& e) {
            printError(QString::fromStdString(e.what()));
            status = 2;
        } catch (const std::exception& e) {
            printError(QString::fromStdString(e.what()));
            status = 1;
        }
        LOG(INFO) << "morvelctl ends with status " << status;
        // Flushed by hand so that the last log lines are written before the process ends.
        el::Loggers::flushAll();
        return status;
    }

    int status = 0;
    try {
        Output output(invocation.json);
        Session session(invocation.address, options);
        // Declared after the session and therefore destroyed before it, so an interrupt cannot
        // reach a session that is gone.
        InterruptHandler interrupts;
        QObject::connect(&interrupts, &InterruptHandler::interrupted, &session, &Session::interrupt);
        status = command.run(invocation, session, output);
    } catch (const UsageError& e) {
        printError(QString::fromStdString(e.what()));
        status = 2;
    } catch (const CommandFailure& e) {
        // Printed as it stands, without the address that the handler below puts in front.
        printError(QString::fromStdString(e.what()));
        status = 1;
    } catch (const std::exception& e) {
        LOG(WARNING) << "Command failed: " << e.what();
        // Gives "morvelctl: ADDRESS: reason", the form from which a fleet's parent strips prefix
        // and address.
        printError(QStringLiteral("%1: %2").arg(invocation.address, QString::fromStdString(e.what())));
        status = 1;
    }
    LOG(INFO) << "morvelctl ends with status " << status;
    el::Loggers::flushAll();
    return status;
}
