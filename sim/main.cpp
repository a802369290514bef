// morvel-sim: a simulated Morvel recorder on a loopback TCP address.
#include "log.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simoptions.h"
#include "simserver.h"
#include "version.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>
#include <pthread.h>
#include <random>

namespace {
// Bytes that neither compress nor repeat, the same on every run.
byte_array randomBytes(size_t size) {
    byte_array bytes(size);
    // The fixed seed makes the content reproducible, so a transferred file can be compared between
    // runs.
    std::mt19937 generator(5513);
    for (auto& byte : bytes)
        byte = static_cast<std::byte>(generator() & 0xFF);
    return bytes;
}

void configureLogging() {
    el::Configurations conf;
    conf.setToDefault();
    // Every level is enabled here first; Trace and Debug are then switched off one by one, so the
    // order matters.
    conf.setGlobally(el::ConfigurationType::Enabled, "true");
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "true");
    conf.setGlobally(el::ConfigurationType::Format, "%datetime <%levshort> %msg");
    conf.set(el::Level::Trace, el::ConfigurationType::Enabled, "false");
    conf.set(el::Level::Debug, el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureAllLoggers(conf);
    el::Loggers::addFlag(el::LoggingFlag::ImmediateFlush);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SimOptions options;
    try {
        options = parseSimOptions(QCoreApplication::arguments());
    } catch (const std::exception& e) {
        // Goes to stderr directly, since logging is not configured yet. Bad options exit with 2, a
        // server that fails to start with 1.
        std::fprintf(stderr, "morvel-sim: %s\n", e.what());
        return 2;
    }
    if (options.version) {
        std::printf("morvel-sim %s\n", kMorvelVersion);
        return 0;
    }
    if (options.help) {
        std::fputs(options.helpText.toLocal8Bit().constData(), stdout);
        return 0;
    }
    configureLogging();

    // Termination signals are taken by sigwait below, never by the server's thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    // Must come before any server starts: new threads inherit the signal mask, and sigwait needs
    // these signals blocked. A signal that arrives during startup stays pending until the loop
    // below takes it. Left unblocked, SIGUSR1 would end the process by default.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::vector<std::unique_ptr<SimServer>> servers;
    for (const SimOptions::Recorder& recorder : options.recorders()) {
        const auto model = std::make_shared<RecorderModel>(recorder.identity);
        const SimRecorderFeatures features = SimRecorderFeatures::install(
            *model, [] { return std::chrono::system_clock::now(); }, options.storedMinutes, recorder.recording);
        // Without a data stream the option has no effect; the storage and sequence number options
        // below are guarded in the same way.
        if (options.restartAgoSeconds > 0 && features.datastream) {
            constexpr int kOffSeconds = 20;
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
            // The start lies kOffSeconds before the requested restart: with restartAgoSeconds 60
            // it is 80 seconds ago, and the 20 seconds off end 60 seconds ago. Subtracting
            // kGpsEpochOffset turns Unix seconds into the recorder's time scale.
            features.datastream->restartRecording(now - SimRecorderState::kGpsEpochOffset - options.restartAgoSeconds - kOffSeconds, kOffSeconds);
        }
        if (options.bigFileMegabytes > 0 && features.storage)
            features.storage->addFile("/big.dat", randomBytes(size_t{options.bigFileMegabytes} << 20));
        if (options.staleSqnum > 0 && features.datastream)
            features.datastream->reportStaleSqnum(options.staleSqnum);
        // The server shares the model with the code here, which reads the identity again for the
        // log. Faults, downtime and the serial number's source are set before start(), so that
        // they hold from the first connection.
        auto server = std::make_unique<SimServer>(model, recorder.address, options.port);
        recorder.faults.applyTo(server->faults());
        server->setRebootDowntime(options.rebootDowntime);
        if (!options.serialGiven)
            server->takeSerialFromAddress();
        try {
            server->start();
        } catch (const std::exception& e) {
            LOG(WARNING) << e.what();
            return 1;
        }
        const auto& id = model->identity();
        // Logged after start(), with the port asked from the server and not taken from the
        // options.
        LOG(INFO) << "Recorder on " << recorder.address << ":" << server->port() << ": type " << id.typeCode << ", serial "
                  << id.serialNumber << ", name " << id.name << ", station " << recorder.recording.station << ", firmware "
                  << id.firmwareVersion << ", version " << id.versionTag << ", features " << id.features;
        servers.push_back(std::move(server));
    }
    int received = 0;
    bool hung = false;
    // SIGUSR1 toggles the hang and the wait goes on; SIGINT, SIGTERM or a failing sigwait ends the
    // loop.
    while (sigwait(&stopSignals, &received) == 0 && received == SIGUSR1) {
        hung = !hung;
        for (const int n : options.hangOnSignal) {
            // Recorders are numbered from 1 in the order they were started: with two servers, 2
            // means servers[1] and 3 is skipped.
            if (n < 1 || n > static_cast<int>(servers.size()))
                continue;
            LOG(INFO) << "Signal " << received << ": recorder " << n << (hung ? " hangs" : " answers again");
            // Called on the main thread while the servers may be answering; the fault plan's own
            // lock covers that.
            servers[size_t(n - 1)]->faults().setHung(hung);
        }
    }
    LOG(INFO) << "Signal " << received << ": stopping";
    for (auto& server : servers)
        server->stop();
    return 0;
}
