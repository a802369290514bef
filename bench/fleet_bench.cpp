// The window with a bench of recorders: one morvel-sim process serving recorders of mixed types,
// each opened in the window through its new-connection form as an operator does, so that every
// page exists and polls its status. Once every page is up the window is left at rest, and the
// bench prints, beside the targets, this process's processor time as a share of one core, its
// resident memory in total and per recorder, and the overview's refresh time.
//
//   build/bench/fleet_bench [--seconds 60] [--recorders 64]
#include "benchsettings.h"
#include "log.h"
#include "ui/fleet/overviewmodel.h"
#include "ui/genericdevicewidget.h"
#include "ui/mainwindow.h"
#include "ui/programobjects.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFirstHost = "127.0.62.1";
constexpr const char* kTypes = "202,203,204,210,18";
constexpr double kCoreShareTarget = 0.10;
constexpr double kBytesPerRecorderTarget = 5e6;
constexpr double kRefreshP99TargetMs = 4.0;

// Processor seconds (user + system, every thread) of this process.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory of this process, in bytes.
double residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return double(line.mid(6).trimmed().split(' ').first().toLongLong()) * 1024.0;
    return 0;
}

// Runs the event loop until `done` holds or `limit` has passed; whether it holds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Opens the address through a new-connection form, as the operator types it.
bool openThroughForm(MainWindow& window, const QString& host) {
    window.newConnection();
    auto* tabs = window.findChild<QTabWidget*>();
    QWidget* current = tabs ? tabs->currentWidget() : nullptr;
    auto* address = current ? current->findChild<QLineEdit*>("e_tcp") : nullptr;
    auto* connectButton = current ? current->findChild<QPushButton*>("b_connect") : nullptr;
    if (!address || !connectButton)
        return false;
    address->setText(host);
    connectButton->click();
    return true;
}

int pageCount(const MainWindow& window) {
    return int(window.findChildren<GenericDeviceWidget*>().size());
}

// Requests the simulator has logged so far.
qint64 requestsAnswered(const QString& simLog) {
    QFile file(simLog);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().count("Request: type");
}

const char* within(bool yes) { return yes ? "within" : "OVER"; }

} // namespace

int main(int argc, char** argv) {
    // The window on no display, its settings and log in a folder of its own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", scratch.filePath("config").toLocal8Bit());
    qInstallMessageHandler(qtMessageHandler);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Dravix");
    QCoreApplication::setApplicationName("morvel-control");
    QCommandLineParser parser;
    const QCommandLineOption secondsOption("seconds", "Seconds at rest to measure (default 60).", "seconds", "60");
    const QCommandLineOption recordersOption("recorders", "Recorders to open (1 to 254, default 64).", "n", "64");
    parser.addHelpOption();
    parser.addOptions({secondsOption, recordersOption});
    parser.process(app);
    const int seconds = parser.value(secondsOption).toInt();
    const int recorders = parser.value(recordersOption).toInt();
    if (seconds < 1 || recorders < 1 || recorders > 254) {
        std::fprintf(stderr, "fleet_bench: --seconds at least 1, --recorders 1 to 254\n");
        return 2;
    }
    const QString bin = QFileInfo(QCoreApplication::applicationDirPath() + "/..").canonicalFilePath();
    const QString simProgram = bin + "/sim/morvel-sim";
    if (!QFile::exists(simProgram)) {
        std::fprintf(stderr, "fleet_bench: build morvel-sim first\n");
        return 1;
    }
    QDir::setCurrent(scratch.path());
    initLogging(false, kMaxLogFileSize, LogConsole::None);

    const QString simLog = scratch.filePath("sim.log");
    QProcess sim;
    sim.setStandardOutputFile(simLog);
    sim.start(simProgram, {"--address", kFirstHost, "--port", "5513", "--count", QString::number(recorders), "--types", kTypes,
                           "--stored-minutes", "1"});
    const QByteArray lastListening = QStringLiteral("Listening on 127.0.62.%1:5513").arg(recorders).toLatin1();
    const auto allListening = [&] {
        QFile log(simLog);
        return sim.state() == QProcess::Running && log.open(QIODevice::ReadOnly) && log.readAll().contains(lastListening);
    };
    const bool simUp = sim.waitForStarted(5000) && runUntil(allListening, std::chrono::seconds(60));
    if (!simUp) {
        std::fprintf(stderr, "fleet_bench: morvel-sim did not come up (log: %s)\n", qPrintable(simLog));
        scratch.setAutoRemove(false);
        return 1;
    }

    int exitCode = 0;
    {
        // As the program's entry point makes them.
        ProgramObjects program;
        MainWindow* window = program.window.get();
        window->resize(1280, 800);
        window->show();
        runFor(std::chrono::milliseconds(500));
        const double emptyWindowBytes = residentBytes();

        const auto opening = Clock::now();
        for (int n = 1; n <= recorders; ++n)
            if (!openThroughForm(*window, QStringLiteral("127.0.62.%1").arg(n))) {
                std::fprintf(stderr, "fleet_bench: no new-connection form for recorder %d\n", n);
                return 1;
            }
        if (!runUntil([&] { return pageCount(*window) == recorders; }, std::chrono::seconds(120))) {
            std::fprintf(stderr, "fleet_bench: %d of %d pages up after 120 s\n", pageCount(*window), recorders);
            return 1;
        }
        const double upSeconds = std::chrono::duration<double>(Clock::now() - opening).count();
        // The pages' first exchanges (settings, timetables, file lists) are not rest.
        runFor(std::chrono::seconds(10));

        std::printf("%d recorders (types %s) opened in the window, every page up after %.1f s; at rest for %d s\n", recorders,
                    kTypes, upSeconds, seconds);
        std::fflush(stdout);
        const qint64 requestsBefore = requestsAnswered(simLog);
        const double cpuBefore = processorSeconds();
        // The operator watches the overview: it is drawn as it changes, and that drawing is part of the rest.
        if (auto* tabs = window->findChild<QTabWidget*>("tabWidget"))
            tabs->setCurrentIndex(0);
        // The overview refreshes once a second as it does on its own, timed here: each refresh
        // finds the rows the pages' polls marked since the one before.
        std::vector<double> refreshMs;
        window->overviewModel()->setRefreshInterval(std::chrono::milliseconds(0));
        QTimer refreshes;
        QObject::connect(&refreshes, &QTimer::timeout, [&] {
            const auto start = Clock::now();
            window->overviewModel()->refresh();
            refreshMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        });
        refreshes.start(OverviewModel::kRefreshInterval);
        const auto restStart = Clock::now();
        runFor(std::chrono::seconds(seconds));
        refreshes.stop();
        const double wall = std::chrono::duration<double>(Clock::now() - restStart).count();
        const double share = (processorSeconds() - cpuBefore) / wall;
        const double bytes = residentBytes();
        const double requestsPerSecond = double(requestsAnswered(simLog) - requestsBefore) / wall;
        const int pagesAfter = pageCount(*window);


        const double perRecorder = bytes / recorders;
        std::printf("\n%-44s %-24s %s\n", "", "ours", "target");
        std::printf("%-44s %-24s < %.0f %% (%s)\n", "processor time at rest, share of one core",
                    qPrintable(QString::asprintf("%.1f %%", share * 100.0)), kCoreShareTarget * 100.0,
                    within(share < kCoreShareTarget));
        std::printf("%-44s %-24s\n", "resident memory, total",
                    qPrintable(QString::asprintf("%.1f MB", bytes / 1e6)));
        std::printf("%-44s %-24s < %.0f MB (%s)\n", "resident memory per recorder (total / n)",
                    qPrintable(QString::asprintf("%.2f MB", perRecorder / 1e6)), kBytesPerRecorderTarget / 1e6,
                    within(perRecorder < kBytesPerRecorderTarget));
        std::printf("%-44s %-24s\n", "  of which above the empty window, / n",
                    qPrintable(QString::asprintf("%.2f MB", (bytes - emptyWindowBytes) / recorders / 1e6)));
        if (refreshMs.empty())
            std::printf("%-44s %-24s 99th percentile < %.0f ms\n", "overview refresh, median / 99th percentile",
                        "not measured", kRefreshP99TargetMs);
        else
            std::printf("%-44s %-24s 99th percentile < %.0f ms (%s)\n",
                        qPrintable(QString::asprintf("overview refresh, %d rows: median / p99", window->overviewModel()->rowCount())),
                        qPrintable(QString::asprintf("%.3f / %.3f ms", percentile(refreshMs, 0.5), percentile(refreshMs, 0.99))),
                        kRefreshP99TargetMs, within(percentile(refreshMs, 0.99) < kRefreshP99TargetMs));
        std::printf("\nrequests answered by the simulator at rest: %.1f per second (%.2f per recorder); pages at the end: %d\n",
                    requestsPerSecond, requestsPerSecond / recorders, pagesAfter);
        if (pagesAfter != recorders)
            exitCode = 1;
    }
    sim.terminate();
    sim.waitForFinished(30000);
    return exitCode;
}
