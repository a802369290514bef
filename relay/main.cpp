// morvel-relay: follows recorders without an operator and archives their streams in SDS.
#include "common/interrupthandler.h"
#include "log.h"
#include "version.h"
#include "relay/relay.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {


void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        LOG(DEBUG) << message.toStdString();
    else
        LOG(WARNING) << message.toStdString();
}

// Every recorder keeps a day file open per channel: many recorders need more than the usual 1024.
void allowManyOpenFiles() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("morvel-relay");
    QCoreApplication::setApplicationVersion(kMorvelVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Follows Morvel recorders without an operator and archives every sample of their streams, once, in an SDS "
        "archive (ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY).\n"
        "Exit status: 0 stopped by SIGTERM or SIGINT, 2 a bad configuration.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption configOption("config", "INI file: [relay] archive, state, network, location, from; one "
                                                    "[recorder NAME] group per recorder with address and optional "
                                                    "network, station, location.",
                                          "file");
    const QCommandLineOption archiveOption("archive", "Root folder of the SDS archive.", "dir");
    const QCommandLineOption stateOption("state", "Folder of the checkpoints (one per recorder serial number).", "dir");
    const QCommandLineOption networkOption("network", "Network code of the data (1 or 2 characters).", "code");
    const QCommandLineOption locationOption("location", "Location code that replaces the recorders' own.", "code");
    const QCommandLineOption fromOption("from", "Where a recorder without a checkpoint starts: current (default) or "
                                                "a block number.",
                                        "current|sqnum");
    const QCommandLineOption checkOption("check", "Checks a configuration file and exits: 0 when it is good, 2 "
                                                  "naming its first problem.",
                                         "file");
    const QCommandLineOption retryOption("archive-retry", "Seconds a recorder's archiving waits after a failed write "
                                                          "(a full disk) before it is tried again (default 60).",
                                         "seconds");
    const QCommandLineOption debugOption("debug", "Writes debug records too.");
    parser.addOptions({configOption, archiveOption, stateOption, networkOption, locationOption, fromOption, checkOption,
                       retryOption, debugOption});
    parser.addPositionalArgument("ADDRESS", "Recorder to follow: tcp://HOST[:PORT], usb://USBn or ftdi://SERIAL.",
                                 "[ADDRESS...]");
    parser.process(app);

    RelayConfig config;
    try {
        if (parser.isSet(checkOption)) {
            RelayConfig::load(parser.value(checkOption), {});
            std::printf("%s: good\n", qPrintable(parser.value(checkOption)));
            return 0;
        }
        RelayConfig::Overrides overrides;
        if (parser.isSet(archiveOption))
            overrides.archive = parser.value(archiveOption);
        if (parser.isSet(stateOption))
            overrides.state = parser.value(stateOption);
        if (parser.isSet(networkOption))
            overrides.network = parser.value(networkOption).toStdString();
        if (parser.isSet(locationOption))
            overrides.location = parser.value(locationOption).toStdString();
        if (parser.isSet(fromOption))
            overrides.from = parser.value(fromOption);
        overrides.addresses = parser.positionalArguments();
        config = RelayConfig::load(parser.isSet(configOption) ? std::optional(parser.value(configOption)) : std::nullopt,
                                   overrides);
    } catch (const BadRelayConfig& e) {
        std::fprintf(stderr, "morvel-relay: %s\n", e.what());
        return 2;
    }

    initLogging(parser.isSet(debugOption), kMaxLogFileSize, LogConsole::StandardError);
    qInstallMessageHandler(logQtMessage);
    // A write past the file size limit fails with EFBIG, as a full disk does, and does not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    allowManyOpenFiles();
    LOG(INFO) << "Started morvel-relay v" << kMorvelVersion;

    RecorderFollower::Timing timing;
    if (parser.isSet(retryOption)) {
        bool ok = false;
        const uint seconds = parser.value(retryOption).toUInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400) {
            std::fprintf(stderr, "morvel-relay: --archive-retry: 1 to 86400 seconds, not %s\n", qPrintable(parser.value(retryOption)));
            return 2;
        }
        timing.archiveRetry = std::chrono::seconds(seconds);
    }
    Relay relay(config, timing);
    InterruptHandler interrupts;
    QObject::connect(&interrupts, &InterruptHandler::interrupted, &app, &QCoreApplication::quit);
    relay.start();
    app.exec();
    LOG(INFO) << "Stopping";
    relay.stop();
    return 0;
}
