// morvel-relay: follows recorders without an operator and archives their streams in SDS.
#include "common/interrupthandler.h"
#include "log.h"
#include "version.h"
#include "relay/datalink/datalinkuplink.h"
#include "relay/relay.h"
#include "relay/relaycheck.h"
#include "relay/seedlinkstarter.h"
#include "relay/health/healthreport.h"
#include "relay/health/httpserver.h"
#include "seedlink/seedlinkusers.h"

#include <optional>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {


// Installed in main() once logging is set up, since it writes through LOG. Qt's debug and info
// messages become debug records; warnings, critical and fatal messages all become warnings. Qt
// itself still ends the program after a fatal one.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg || type == QtInfoMsg)
        LOG(DEBUG) << message.toStdString();
    else
        LOG(WARNING) << message.toStdString();
}

// Every recorder keeps a day file open per channel: many recorders need more than the usual 1024.
void allowManyOpenFiles() {
    // Raises the soft limit to the hard one, which a process may do without privileges. If either
    // call fails the relay goes on with the limit it has.
    rlimit limit{};
    // With a soft limit of 1024 and a hard one of 4096 the relay gets 4096; when the two are equal
    // there is nothing to raise.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads one line from standard input, not echoed when it is a terminal, and prints its hash for a
// users file.
int hashPassword() {
    // With a pipe or a file on standard input there is no prompt and no terminal setting is
    // touched, so the option also works in scripts.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        tcgetattr(STDIN_FILENO, &saved);
        // Only the copy loses ECHO; `saved` keeps the settings as they were, to be put back after
        // the read.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away what was typed before this point, so characters typed ahead,
        // while echo was still on, do not become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to stderr so that standard output carries the hash alone and can be
        // redirected into a users file.
        std::fprintf(stderr, "Password: ");
    }
    std::string password;
    // The line end is not part of the password. A last line without one still counts as read;
    // getline fails only when there was nothing at all to read.
    const bool read = bool(std::getline(std::cin, password));
    if (terminal) {
        // Put back before any of the returns below, because terminal settings outlive the process
        // and the shell would be left without echo. The newline stands in for the Enter that was
        // not shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // An empty line is refused just as the end of input is. Both give status 2, while a failure of
    // the hashing itself gives 1.
    if (!read || password.empty()) {
        std::fprintf(stderr, "morvel-relay: --hash-password: no password on standard input\n");
        return 2;
    }
    try {
        std::printf("%s\n", SeedLinkUsers::hashPassword(password).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvel-relay: --hash-password: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Starts what runs beside the archive, which never waits for it: while start() fails it is tried
// again every `retry`, logged once per reason.
class RetriedStart {
public:
    // Makes the first attempt before it returns, so whatever `start` and `error` refer to must
    // already exist, and must live as long as this object. Later attempts come from the timer and
    // need a running event loop. The timer's handler holds `this`, so the object must stay where
    // it was built; main() keeps each one behind a unique_ptr.
    RetriedStart(std::string what, std::chrono::milliseconds retry, std::function<bool()> start,
                 std::function<std::string()> error)
        : what_(std::move(what)), start_(std::move(start)), error_(std::move(error)) {
        timer_.setInterval(int(retry.count()));
        QObject::connect(&timer_, &QTimer::timeout, [this] { attempt(); });
        attempt();
    }

private:
    void attempt() {
        // A success ends the attempts for good: nothing here starts the timer again, so a service
        // that fails later is not restarted from here.
        if (start_()) {
            timer_.stop();
            return;
        }
        // Compared with the reason of the attempt just before, not with all earlier ones: failures
        // A, A, B, A are logged as A, B, A. This keeps a port that stays taken from filling the
        // log at each retry.
        const std::string failure = error_();
        if (failure != failure_)
            LOG(ERROR) << what_ << " cannot start: " << failure << "; archiving goes on, it is tried again every "
                       << timer_.interval() / 1000.0 << " s";
        failure_ = failure;
        // Starting a timer that already runs begins its interval anew, so the wait counts from the
        // end of the failed attempt, even when that attempt itself took long.
        timer_.start();
    }

    const std::string what_;
    const std::function<bool()> start_;
    const std::function<std::string()> error_;
    QTimer timer_;
    // The reason of the last failed attempt, empty until there has been one.
    std::string failure_;
};

} // namespace

// A time in seconds from 0.1 to 3600 given on the command line, or `fallback`; nothing (and the
// reason on stderr) when the value is not one.
static std::optional<std::chrono::milliseconds> secondsOption(const QCommandLineParser& parser, const QCommandLineOption& option,
                                                              const char* flag, std::chrono::milliseconds fallback) {
    // The fallback is returned as it is, without the range check. An empty result therefore means
    // a refused value, never a missing option.
    if (!parser.isSet(option))
        return fallback;
    bool ok = false;
    const double seconds = parser.value(option).toDouble(&ok);
    if (!ok || seconds < 0.1 || seconds > 3600) {
        // `flag` serves this message alone and is typed by hand at each call, so it has to be kept
        // the same as the option's name.
        std::fprintf(stderr, "morvel-relay: --%s: 0.1 to 3600 seconds, not %s\n", flag, qPrintable(parser.value(option)));
        return std::nullopt;
    }
    // Cut to whole milliseconds, not rounded: 1.5 gives 1500 and 0.2509 gives 250. The lower bound
    // of 0.1 keeps the result from becoming 0, which would make a retry timer fire without pause.
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

// Runs in stages: the command line, the one-shot modes (--hash-password, --check), the
// configuration, logging, the consumers of archived records, the relay, and then the event loop
// until an interrupt. The order of the local variables matters as well: they are destroyed in
// reverse, so the start attempts go first, then the HTTP server, the relay, and last the SeedLink
// server and the uplinks that the relay's listener calls.
int main(int argc, char** argv) {
    // Has to exist before the timers and the event loop are used, and the parser takes its
    // arguments from it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("morvel-relay");
    QCoreApplication::setApplicationVersion(kMorvelVersion);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Follows Morvel recorders without an operator and archives every sample of their streams, once, in an SDS "
        "archive (ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY).\n"
        "Archiving never waits for the SeedLink server: while it cannot serve (its port taken) it is tried again.\n"
        "Exit status: 0 stopped by SIGTERM or SIGINT, 2 a bad configuration (what --check refuses).");
    parser.addHelpOption();
    parser.addVersionOption();
    // The keys are listed here as help text only; RelayConfig::load reads the file. A key added
    // there has to be added to this text by hand.
    const QCommandLineOption configOption("config", "INI file: [relay] archive, state, network, location, from, seedlink, ring-size, "
                                                    "seedlink-users, seedlink-per-address, http, health-period, "
                                                    "health-record, health-location, max-connections, seedlink-tls, "
                                                    "tls-certificate, tls-key, seedlink-clear-text-auth, allow, deny, "
                                                    "trusted; one "
                                                    "[recorder NAME] group per recorder with address and optional "
                                                    "network, station, location; one [datalink NAME] group per "
                                                    "ring server with address and optional tls (true or "
                                                    "false) and tls-ca.",
                                          "file");
    const QCommandLineOption archiveOption("archive", "Root folder of the SDS archive.", "dir");
    const QCommandLineOption stateOption("state", "Folder of the checkpoints (one per recorder type and serial number).", "dir");
    const QCommandLineOption networkOption("network", "Network code of the data (1 or 2 characters).", "code");
    const QCommandLineOption locationOption("location", "Location code that replaces the recorders' own.", "code");
    const QCommandLineOption fromOption("from", "Where a recorder without a checkpoint starts: current (default) or "
                                                "a block number. A Morvel-18 starts at the present end of its newest "
                                                "recording file, or with a number at its oldest one.",
                                        "current|sqnum");
    const QCommandLineOption checkOption("check", "Checks a configuration file, its archive and state folders and its "
                                                  "SeedLink address, and exits: 0 when the relay can run with it (notes "
                                                  "on what the relay rides out by itself), 2 naming its problems.",
                                         "file");
    const QCommandLineOption retryOption("archive-retry", "Seconds a recorder's archiving waits after a failed write "
                                                          "(a full disk) before it is tried again (default 60).",
                                         "seconds");
    const QCommandLineOption seedlinkOption("seedlink", "Serves the recorders' data over SeedLink (3.1 and 4.0, and "
                                                        "WebSocket) on this address (usually port 18000).",
                                            "[host:]port");
    const QCommandLineOption ringSizeOption("ring-size", "Size of the SeedLink ring of recent packets in the state folder "
                                                         "(default 1G; K, M, G suffixes): how far back clients resume.",
                                            "bytes");
    const QCommandLineOption usersOption("seedlink-users", "File of SeedLink users (USER HASH STATIONS per line, HASH "
                                                           "from --hash-password; readable by its owner only): the "
                                                           "stations it names are only for those users.",
                                         "file");
    const QCommandLineOption hashOption("hash-password", "Reads a password from standard input and prints its hash for "
                                                         "the users file.");
    const QCommandLineOption tlsOption("seedlink-tls", "Serves SeedLink and WebSocket over TLS on this address too "
                                                       "(usually port 18500); needs --tls-certificate and --tls-key.",
                                       "[host:]port");
    const QCommandLineOption certificateOption("tls-certificate", "PEM file of the TLS certificate chain.", "file");
    const QCommandLineOption keyOption("tls-key", "PEM file of the TLS key (readable by its owner only).", "file");
    const QCommandLineOption clearTextOption("seedlink-clear-text-auth", "Allows AUTH on the plain SeedLink port, "
                                                                         "where passwords cross in clear.");
    const QCommandLineOption allowOption("allow", "Address ranges the SeedLink ports take (as for a scan: "
                                                  "10.0.0.0/24, 10.0.0.1-254); none: every address.",
                                         "ranges");
    const QCommandLineOption denyOption("deny", "Address ranges the SeedLink ports refuse at connect.", "ranges");
    const QCommandLineOption trustedOption("trusted", "Address ranges whose clients see every connection in INFO "
                                                      "CONNECTIONS (default: this machine only); others see their own.",
                                           "ranges");
    const QCommandLineOption maxConnectionsOption("max-connections", "SeedLink clients connected at once from every "
                                                                     "address (default 1000).",
                                                  "count");
    const QCommandLineOption handshakeOption("seedlink-timeout", "Seconds a SeedLink client may stay silent before "
                                                                 "its handshake ends, or read nothing of what it is "
                                                                 "sent after it (default 60).",
                                             "seconds");
    const QCommandLineOption perAddressOption("seedlink-per-address", "SeedLink clients one address may connect at once "
                                                                      "(default 50, of 1000 in all).",
                                              "count");
    const QCommandLineOption seedlinkRetryOption("seedlink-retry", "Seconds between attempts to start a SeedLink server "
                                                                   "that cannot serve (default 30).",
                                                 "seconds");
    const QCommandLineOption httpOption("http", "Serves the health figures on this address (a loopback one when no host "
                                                "is named): /metrics for Prometheus, /status as JSON, / a status page.",
                                        "[host:]port");
    const QCommandLineOption healthPeriodOption("health-period", "Seconds between two state-of-health values of a "
                                                                 "recorder (default 10; 0: none).",
                                                "seconds");
    const QCommandLineOption healthRecordOption("health-record", "Seconds a state-of-health or log value may wait for its "
                                                                 "record to fill before the record is archived (default 300).",
                                                "seconds");
    const QCommandLineOption healthLocationOption("health-location", "Location code of the state-of-health and log channels "
                                                                     "(default blank).",
                                                  "code");
    const QCommandLineOption datalinkOption("datalink", "Writes every archived record to this ring server over DataLink, "
                                                        "acknowledged, from a checkpoint in the state folder; after an "
                                                        "outage from the archive (repeatable).",
                                            "host:port");
    const QCommandLineOption datalinkTlsOption("datalink-tls", "As --datalink, over TLS: the ring server's certificate "
                                                               "must be trusted and be the host's (repeatable).",
                                               "host:port");
    const QCommandLineOption datalinkTlsCaOption("datalink-tls-ca", "PEM file of the certificate authorities the "
                                                                    "--datalink-tls ring servers are trusted by "
                                                                    "(default: the system's).",
                                                 "file");
    const QCommandLineOption datalinkRetryOption("datalink-retry", "Seconds between attempts to reach a ring server "
                                                                   "(default 10).",
                                                 "seconds");
    const QCommandLineOption debugOption("debug", "Writes debug records too.");
    // A new option must be added to this list as well as read below: the parser rejects an option
    // it was not given, and asking for its value only yields a warning and an empty string.
    parser.addOptions({configOption, archiveOption, stateOption, networkOption, locationOption, fromOption, checkOption,
                       retryOption, seedlinkOption, ringSizeOption, usersOption, handshakeOption, perAddressOption,
                       seedlinkRetryOption, hashOption, tlsOption, certificateOption, keyOption, clearTextOption,
                       allowOption, denyOption, trustedOption, maxConnectionsOption, datalinkOption, datalinkTlsOption,
                       datalinkTlsCaOption, datalinkRetryOption,
                       httpOption, healthPeriodOption, healthRecordOption, healthLocationOption,
                       debugOption});
    // The forms named here are for the help output. The parser does not check the addresses
    // against them but passes on whatever was typed.
    parser.addPositionalArgument("ADDRESS", "Recorder to follow: tcp://HOST[:PORT], usb://USBn or ftdi://SERIAL.",
                                 "[ADDRESS...]");
    // Ends the program by itself for --help, --version and an unknown option, so none of these
    // reach the code below.
    parser.process(app);
    // Handled before any configuration is loaded: a password can be hashed on a machine where no
    // relay is set up yet.
    if (parser.isSet(hashOption))
        return hashPassword();

    RelayConfig config;
    try {
        if (parser.isSet(checkOption)) {
            const QString file = parser.value(checkOption);
            // Loaded with empty overrides: the file is judged alone, and other options on the same
            // command line have no part in the result. A file that load() refuses with
            // BadRelayConfig ends in the handler below, with status 2 as well.
            const RelayCheck check = RelayCheck::of(RelayConfig::load(file, {}));
            for (const QString& note : check.notes)
                std::printf("%s: %s\n", qPrintable(file), qPrintable(note));
            for (const QString& problem : check.problems)
                std::fprintf(stderr, "morvel-relay: %s: %s\n", qPrintable(file), qPrintable(problem));
            // Tested after the loop, so one run names all the problems found. Notes alone do not
            // fail the check: they go to standard output and the status stays 0.
            if (!check.problems.isEmpty())
                return 2;
            std::printf("%s: good\n", qPrintable(file));
            return 0;
        }
        // Carries what the command line gives on top of the file. An option that was not given
        // leaves its field as Overrides sets it up, so that load() can tell the two apart.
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
        if (parser.isSet(seedlinkOption))
            overrides.seedlink = parser.value(seedlinkOption);
        if (parser.isSet(ringSizeOption))
            overrides.ringSize = parser.value(ringSizeOption);
        if (parser.isSet(usersOption))
            overrides.seedlinkUsers = parser.value(usersOption);
        if (parser.isSet(perAddressOption))
            overrides.seedlinkPerAddress = parser.value(perAddressOption);
        // Keeps "not given" apart from "given but empty": without --allow the result holds
        // nothing, while --allow "" gives an optional with an empty string in it.
        const auto given = [&parser](const QCommandLineOption& option) {
            return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
        };
        overrides.maxConnections = given(maxConnectionsOption);
        overrides.seedlinkTls = given(tlsOption);
        overrides.tlsCertificate = given(certificateOption);
        overrides.tlsKey = given(keyOption);
        // A flag without a value, so false only means that it was not given; the command line has
        // no way to say "off".
        overrides.clearTextAuth = parser.isSet(clearTextOption);
        overrides.allow = given(allowOption);
        overrides.deny = given(denyOption);
        overrides.trusted = given(trustedOption);
        // values() returns every occurrence of a repeatable option, where value() would return
        // only the last. The plain and the TLS servers travel in separate lists because the
        // address itself does not say which it is.
        overrides.datalinks = parser.values(datalinkOption);
        overrides.datalinksOverTls = parser.values(datalinkTlsOption);
        // One file for all the --datalink-tls servers of the command line; a [datalink NAME] group
        // in the file can name its own.
        overrides.datalinkTlsCa = given(datalinkTlsCaOption);
        if (parser.isSet(httpOption))
            overrides.http = parser.value(httpOption);
        if (parser.isSet(healthPeriodOption))
            overrides.healthPeriod = parser.value(healthPeriodOption);
        if (parser.isSet(healthRecordOption))
            overrides.healthRecordAge = parser.value(healthRecordOption);
        if (parser.isSet(healthLocationOption))
            overrides.healthLocation = parser.value(healthLocationOption);
        overrides.addresses = parser.positionalArguments();
        // Without --config no file is read, and the configuration has to come from the options and
        // the addresses alone.
        config = RelayConfig::load(parser.isSet(configOption) ? std::optional(parser.value(configOption)) : std::nullopt,
                                   overrides);
    } catch (const BadRelayConfig& e) {
        std::fprintf(stderr, "morvel-relay: %s\n", e.what());
        return 2;
    }

    // Set up only now, so the one-shot modes finish without it and a refused configuration is
    // reported as a plain line on stderr.
    initLogging(parser.isSet(debugOption), kMaxLogFileSize, LogConsole::StandardError);
    qInstallMessageHandler(logQtMessage);
    // A write past the file size limit fails with EFBIG, as a full disk does, and does not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Done before the uplinks, the servers and the relay are created: sockets count against the
    // same limit as the day files.
    allowManyOpenFiles();
    LOG(INFO) << "Started morvel-relay v" << kMorvelVersion;

    // Without --archive-retry the default that Timing itself carries stays in force.
    RecorderFollower::Timing timing;
    if (parser.isSet(retryOption)) {
        bool ok = false;
        // Whole seconds only, unlike the options read through secondsOption(): "1.5" and "-5" do
        // not convert and are refused, as is 0. The upper bound is one day.
        const uint seconds = parser.value(retryOption).toUInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400) {
            std::fprintf(stderr, "morvel-relay: --archive-retry: 1 to 86400 seconds, not %s\n", qPrintable(parser.value(retryOption)));
            return 2;
        }
        timing.archiveRetry = std::chrono::seconds(seconds);
    }
    // All three are read before any is tested, so a command line with several bad values gets a
    // message for each in one run.
    const auto handshakeTimeout = secondsOption(parser, handshakeOption, "seedlink-timeout", std::chrono::seconds(60));
    const auto seedlinkRetry = secondsOption(parser, seedlinkRetryOption, "seedlink-retry", std::chrono::seconds(30));
    const auto datalinkRetry = secondsOption(parser, datalinkRetryOption, "datalink-retry", std::chrono::seconds(10));
    if (!handshakeTimeout || !seedlinkRetry || !datalinkRetry)
        return 2;
    // Held by pointer so that an uplink keeps its address while the vector grows; the start
    // attempts further down hold raw pointers to them. One is added per configured link, in the
    // same order, and the loop that starts them relies on that.
    std::vector<std::unique_ptr<DataLinkUplink>> uplinks;
    std::vector<ArchivedRecordListener> listeners;
    for (const RelayConfig::DataLink& link : config.datalinks) {
        DataLinkUplink::Options options;
        options.name = link.name;
        options.host = link.host;
        options.port = link.port;
        options.tls = link.tls;
        options.tlsCa = link.tlsCa.toStdString();
        options.archive = config.archive;
        options.state = config.state;
        options.clientId = std::string("morvel-relay/") + kMorvelVersion;
        options.retry = *datalinkRetry;
        uplinks.push_back(std::make_unique<DataLinkUplink>(options));
        // The uplink's checkpoint is in the state folder, so the folder is made before the first
        // start below. mkpath() changes nothing when the folder is already there, so repeating it
        // for each link does no harm.
        QDir().mkpath(config.state);
        // Taken before the uplink is started. As the relay does not wait for that start, the
        // listener can be called while the uplink is still being retried.
        listeners.push_back(uplinks.back()->listener());
    }
    std::unique_ptr<SeedLinkStarter> seedlink;
    if (!config.seedlink.empty()) {
        // Gets the retry interval itself, so it needs no RetriedStart around it as the uplinks and
        // the HTTP server do.
        seedlink = std::make_unique<SeedLinkStarter>(config, std::string("morvel-relay/") + kMorvelVersion, *handshakeTimeout,
                                                     *seedlinkRetry);
        seedlink->start();
    }
    if (seedlink)
        listeners.push_back(seedlink->listener());
    // Stays empty when there is neither an uplink nor a SeedLink server. A single listener is
    // passed on directly, and only two or more need the wrapper.
    ArchivedRecordListener listener;
    if (listeners.size() == 1)
        listener = listeners.front();
    else if (!listeners.empty())
        listener = [listeners](const MiniseedRecordHeader& header, std::span<const std::byte> record) {
            // Called one after the other in the order they were added: with two uplinks and
            // SeedLink, first the uplinks and then SeedLink. The span does not own the record's
            // bytes, so a listener that needs them after it returns must copy them.
            for (const ArchivedRecordListener& each : listeners)
                each(header, record);
        };
    Relay relay(config, timing, listener);
    std::unique_ptr<HttpServer> http;
    if (!config.http.empty()) {
        // Built after the relay because it answers from the relay's health board. The lambda holds
        // its own copy of what board() returns. The access list of the configuration is applied to
        // this server too, not just to the SeedLink ports.
        http = std::make_unique<HttpServer>(config.http, [board = relay.health().board()](const std::string& target) {
            return healthreport::answer(*board, target);
        }, HttpLimits(), config.accessList());
    }
    // The archive waits for none of them: a DataLink uplink whose checkpoint cannot be read yet,
    // or an HTTP port taken, is tried again by itself.
    std::vector<std::unique_ptr<RetriedStart>> starts;
    for (size_t i = 0; i < uplinks.size(); ++i) {
        // A copy of the pointer goes into both lambdas, which are still called after this loop has
        // ended; a reference to the loop's variable would dangle by then.
        DataLinkUplink* uplink = uplinks[i].get();
        // Building it makes the first attempt at once, on this thread. Further ones have to wait
        // for app.exec().
        starts.push_back(std::make_unique<RetriedStart>(
            "DataLink " + config.datalinks[i].name.toStdString(), *datalinkRetry, [uplink] { return uplink->start(); },
            [uplink] { return uplink->error().toStdString(); }));
    }
    // The HTTP server has no retry option of its own: --seedlink-retry sets its interval too. The
    // lambdas may refer to `http` itself because it is declared before `starts` and so outlives
    // them.
    if (http)
        starts.push_back(std::make_unique<RetriedStart>(
            "HTTP on " + config.http, *seedlinkRetry, [&http] { return http->start(); }, [&http] { return http->error(); }));
    InterruptHandler interrupts;
    // An interrupt does no more than make app.exec() return. The actual stopping is done below, in
    // a fixed order.
    QObject::connect(&interrupts, &InterruptHandler::interrupted, &app, &QCoreApplication::quit);
    // Comes last, when the listeners are in place and the first start attempts have been made, so
    // that no record is archived before there is someone to hand it to.
    relay.start();
    app.exec();
    LOG(INFO) << "Stopping";
    // The source stops first: records it still archives on its way out can reach the SeedLink
    // server and the uplinks, which are stopped after it.
    relay.stop();
    if (http)
        http->stop();
    if (seedlink)
        seedlink->stop();
    // Also called for an uplink whose start never succeeded, so stop() has to cope with one that
    // is not running.
    for (auto& uplink : uplinks)
        uplink->stop();
    return 0;
}
