// Resident size of the program's side of a live stream: 12 channels at 4000 Hz decoded by the
// stream sink into its display group, with the trace widget showing 600 s and painting offscreen
// every 100 ms. The recorder's records come from the simulator's generator on a thread of their
// own, as the reactor would deliver them. Prints the resident size every 10 s of stream time.
// MORVEL_BENCH_SECONDS sets the stream time (default 600), MORVEL_BENCH_SPEED how many seconds of
// stream are delivered per second (default 1, real time).

#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"
#include "log.h"
#include "simrecordgenerator.h"
#include "simrecorderstate.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"

#include <QApplication>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace {

int envInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

double residentMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
    const int seconds = envInt("MORVEL_BENCH_SECONDS", 600);
    const int speed = std::max(1, envInt("MORVEL_BENCH_SPEED", 1));

    SimRecordingConfig config;
    config.channels.clear();
    for (int c = 0; c < 12; ++c)
        config.channels.push_back("C" + std::to_string(c / 10) + std::to_string(c % 10));
    config.rate = 4000;
    const int64_t start = 1765000000 - SimRecorderState::kGpsEpochOffset;

    auto sink = std::make_shared<Morvel8DecodingDatastreamSink>();
    DataStreamWidget widget;
    widget.resize(1920, 1080);
    widget.setSecondsOnScreen(600);
    widget.setChannelGroup(sink->group());
    QImage image(1920, 1080, QImage::Format_RGB32);
    QTimer paint;
    QObject::connect(&paint, &QTimer::timeout, [&] { widget.render(&image); });
    paint.start(DataStreamWidget::kRefreshIntervalMs);

    std::printf("stream s   resident MB\n%8d %13.1f\n", 0, residentMb());
    std::atomic<int> delivered{0};
    std::thread recorder([&] {
        SimRecordGenerator generator(config, start);
        const auto t0 = std::chrono::steady_clock::now();
        for (int s = 1; s <= seconds; ++s) {
            // Metadata once a minute, as the recorder stores it.
            byte_array bytes = (s - 1) % 60 == 0 ? generator.metadataRecord(start + s - 1) : byte_array();
            for (const byte_array& record : generator.advanceTo(start + s))
                bytes.insert(bytes.end(), record.begin(), record.end());
            sink->process(bytes);
            delivered = s;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1000LL * s / speed));
        }
    });
    QTimer report;
    int reported = 0;
    QObject::connect(&report, &QTimer::timeout, [&] {
        const int now = delivered;
        if (now >= reported + 10) {
            reported = now - now % 10;
            std::printf("%8d %13.1f\n", reported, residentMb());
            std::fflush(stdout);
        }
        if (now >= seconds)
            app.quit();
    });
    report.start(50);
    app.exec();
    recorder.join();
    return 0;
}
