#pragma once

#include "core/noise/samplerun.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>

// The newest samples of every channel of a live stream, for its noise spectra: written by the
// stream's thread as blocks arrive, read by the view. Each channel keeps the run its newest block
// belongs to, up to `keepSeconds`; a block that does not follow on (a gap, an overlap, a new
// rate) starts the run again, so that a spectrum never spans a gap.
class LiveNoiseHistory {
public:
    explicit LiveNoiseHistory(double keepSeconds = 3600.0 + 60.0) : keepSeconds_(keepSeconds) {}

    void append(const QString& channel, const QString& station, const QString& location, const boost::posix_time::ptime& start,
                double rate, const std::vector<int>& samples);
    void clear();

    struct Channel {
        QString channel;
        QString station;
        QString location;
        SampleRun newest; // at most `seconds` of the run, its newest samples
        double runSeconds = 0; // how long the whole run is
    };
    // Every channel, in the order they first came, with at most `seconds` of their current run.
    std::vector<Channel> newest(double seconds) const;

private:
    struct Kept {
        QString station;
        QString location;
        SampleRun run;
        size_t order = 0;
    };
    const double keepSeconds_;
    mutable QMutex mutex_;
    std::map<QString, Kept> channels_;
};
