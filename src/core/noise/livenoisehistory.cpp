/*
 * Keeps the latest unbroken run of samples for each location and channel, and hands out copies of
 * its tail. Appending extends or restarts a run and trims its front, while reading copies under
 * the same mutex, so the reader never holds a reference into data the writer may move or erase.
 */
#include "core/noise/livenoisehistory.h"

#include <QMutexLocker>
#include <algorithm>
#include <cmath>

void LiveNoiseHistory::append(const QString& channel, const QString& station, const QString& location,
                              const boost::posix_time::ptime& start, double rate, const std::vector<int>& samples) {
    // The negated comparison refuses a NaN rate as well as 0 and below; the rate is a divisor
    // further down.
    if (samples.empty() || !(rate > 0) || start.is_special())
        return;
    QMutexLocker lock(&mutex_);
    const QString key = location + '.' + channel;
    auto found = channels_.find(key);
    // The map's size before the insertion serves as the arrival number. It stays unique because
    // entries are removed only all together, in clear().
    if (found == channels_.end())
        found = channels_.emplace(key, Kept{station, location, SampleRun{start, rate, {}}, channels_.size()}).first;
    Kept& kept = found->second;
    kept.station = station;
    SampleRun& run = kept.run;
    // A block follows on when it starts within half a sample of the run's end, which is 5000
    // microseconds at 100 Hz.
    const bool follows = !run.samples.empty() && run.rate == rate &&
                         std::abs(double((start - run.end()).total_microseconds())) < 0.5e6 / rate;
    if (!follows) {
        run.start = start;
        run.rate = rate;
        run.samples.clear();
    }
    run.samples.insert(run.samples.end(), samples.begin(), samples.end());
    // With the default 3660 s at 100 Hz this is 366000 samples; trimming waits until the run
    // exceeds 372000 and then cuts back to 366000.
    const size_t most = size_t(keepSeconds_ * rate);
    // Dropped in whole chunks, not every block: the copy costs what the kept samples cost.
    if (run.samples.size() > most + size_t(60 * rate)) {
        const size_t drop = run.samples.size() - most;
        // The start moves on by the time of the dropped samples, so the remaining ones keep their
        // times.
        run.start = run.timeOf(double(drop));
        run.samples.erase(run.samples.begin(), run.samples.begin() + ptrdiff_t(drop));
    }
}

void LiveNoiseHistory::clear() {
    QMutexLocker lock(&mutex_);
    channels_.clear();
}

std::vector<LiveNoiseHistory::Channel> LiveNoiseHistory::newest(double seconds) const {
    QMutexLocker lock(&mutex_);
    std::vector<Channel> result;
    std::vector<std::pair<size_t, const std::pair<const QString, Kept>*>> ordered;
    for (const auto& entry : channels_)
        ordered.emplace_back(entry.second.order, &entry);
    // The map iterates by key, so the order of arrival has to be restored by sorting.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, entry] : ordered) {
        const Kept& kept = entry->second;
        Channel c;
        // The key is location, dot, channel; everything after the first dot is the channel, also
        // when the location is empty.
        c.channel = entry->first.section('.', 1);
        c.station = kept.station;
        c.location = kept.location;
        c.runSeconds = kept.run.samples.size() / kept.run.rate;
        const size_t count = std::min(kept.run.samples.size(), size_t(std::llround(seconds * kept.run.rate)));
        c.newest.rate = kept.run.rate;
        c.newest.start = kept.run.timeOf(double(kept.run.samples.size() - count));
        c.newest.samples.assign(kept.run.samples.end() - ptrdiff_t(count), kept.run.samples.end());
        result.push_back(std::move(c));
    }
    return result;
}
