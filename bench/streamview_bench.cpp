// One frame of the live traces painted offscreen into a 1920 x 1080 image: 12 channels at 4000 Hz
// with 60 s and 600 s on screen, each view reading every sample on screen and reading the
// buffers' summaries, in the same run. Prints the median processor time per frame of each, their ratio, and
// the memory the summaries add to each channel's ring.

#include "core/channelbuffers/channelbuffer.h"
#include "log.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"

#include <QApplication>
#include <QImage>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int kChannels = 12;
constexpr int kRate = 4000;
constexpr int kLongestSeconds = 600;

// A ground motion of sorts: two sines and noise, different per channel.
ChannelGroup::Ptr filledGroup() {
    auto group = std::make_shared<ChannelGroup>();
    const auto start = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 300);
    for (int c = 0; c < kChannels; ++c) {
        auto buffer = std::make_shared<ChannelBuffer>(QString("CH%1").arg(c));
        buffer->setSamplingRate(kRate);
        buffer->setCapacity(static_cast<int>(1.2 * kRate * kLongestSeconds));
        QVector<int> second(kRate);
        for (int s = 0; s < kLongestSeconds; ++s) {
            for (int i = 0; i < kRate; ++i) {
                const double t = s + static_cast<double>(i) / kRate;
                second[i] = static_cast<int>(20000 * std::sin(t * (0.2 + c * 0.05)) + 3000 * std::sin(t * 7.0) + noise(rng));
            }
            buffer->write(second, start + boost::posix_time::seconds(s));
        }
        group->addChannel(buffer);
    }
    return group;
}

// Processor time of this thread: on a machine shared with other work, wall time would also count
// the waits for a core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double medianFrameMs(DataStreamWidget& widget, QImage& image, int frames) {
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        const double t0 = threadCpuMs();
        // The widget paints all of its area itself: no background fill first.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        times.push_back(threadCpuMs() - t0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");

    std::printf("Filling %d channels with %d s at %d Hz...\n", kChannels, kLongestSeconds, kRate);
    const ChannelGroup::Ptr group = filledGroup();
    DataStreamWidget widget;
    widget.resize(1920, 1080);
    QImage image(1920, 1080, QImage::Format_RGB32);

    // The reading alone, without the painter; before the frames, whose shorter seconds on screen
    // shrink the rings to what they show. The summaries are made by the first reading, untimed.
    for (int c = 0; c < kChannels; ++c) {
        ChannelEnvelope envelope;
        group->channel(c)->summarizedEnvelope(1, 1.0, envelope);
    }
    for (const int seconds : {60, 600}) {
        ChannelEnvelope envelope;
        const double step = static_cast<double>(kRate) * seconds / 1920;
        const double t0 = threadCpuMs();
        constexpr int kRounds = 20;
        for (int r = 0; r < kRounds; ++r)
            for (int c = 0; c < kChannels; ++c)
                group->channel(c)->summarizedEnvelope(2 * kRate * seconds, step, envelope);
        const double ms = (threadCpuMs() - t0) / kRounds;
        std::printf("summaries of all channels alone, %d s: %.3f ms per frame\n", seconds, ms);
    }
    const ChannelBuffer::Ptr buffer = group->channel(0);
    const double samplesBytes = static_cast<double>(buffer->capacity()) * sizeof(int);
    std::printf("Summaries per channel: %.2f MB beside %.2f MB of samples (%.1f %%)\n", buffer->summaryBytes() / 1e6,
                samplesBytes / 1e6, 100.0 * static_cast<double>(buffer->summaryBytes()) / samplesBytes);

    widget.setChannelGroup(std::make_shared<ChannelGroup>());
    std::printf("Empty frame (fill and frame only): %.3f ms\n", medianFrameMs(widget, image, 51));
    // The longest first, and the seconds set before the group: the view keeps only what it shows.
    std::map<int, std::array<double, 2>> frames;
    for (const int seconds : {600, 60}) {
        int i = 0;
        for (const auto reading : {ChannelView::EnvelopeReading::EverySample, ChannelView::EnvelopeReading::Summarized}) {
            widget.setEnvelopeReading(reading);
            widget.setSecondsOnScreen(seconds);
            widget.setChannelGroup(group);
            widget.render(&image); // warm-up
            frames[seconds][i++] = medianFrameMs(widget, image, reading == ChannelView::EnvelopeReading::EverySample ? 7 : 51);
        }
    }
    std::printf("%-12s %18s %18s %10s\n", "on screen", "every sample (ms)", "summaries (ms)", "ratio");
    for (const auto& [seconds, ms] : frames)
        std::printf("%-12s %18.2f %18.3f %9.0fx\n", (std::to_string(seconds) + " s").c_str(), ms[0], ms[1], ms[0] / ms[1]);
    return 0;
}
