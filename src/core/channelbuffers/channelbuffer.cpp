/*
 * Keeps one channel's samples in a ring, with the stream time of the oldest sample and of the next
 * one due. A block given to write() continues the last run or opens another at its own time;
 * breaks_ holds where each later run begins, counted from the oldest sample. take() and drop()
 * remove samples from the first run, and forgetOldest() moves the start time and the break offsets
 * along. mutex_ guards the samples and times, while size() reads an atomic copy. A positive
 * sampling rate must be set before the first write and again after clear().
 */
#include "core/channelbuffers/channelbuffer.h"

#include "common/errors.h"
#include "core/channelbuffers/ringmemory.h"
#include "log.h"

#include <QMutexLocker>
#include <algorithm>
#include <boost/date_time/posix_time/time_formatters.hpp>
#include <limits>

using boost::posix_time::microseconds;
using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::posix_time::to_simple_string;

namespace {
// Time covered by `count` samples at `rate`, truncated to whole microseconds.
time_duration durationOf(int64_t count, int rate) {
    return microseconds(count * 1000000 / rate);
}
} // namespace

ChannelBuffer::ChannelBuffer(const QString& name) : samples_(kDefaultCapacity) {
    info_.name = name;
    LOG(TRACE) << "ChannelBuffer created: " << name.toStdString();
}

ChannelBuffer::~ChannelBuffer() {
    LOG(TRACE) << "ChannelBuffer destroyed: " << info_.name.toStdString();
}

ChannelInfo ChannelBuffer::info() const {
    QMutexLocker lock(&mutex_);
    return info_;
}

const QString& ChannelBuffer::name() const {
    return info_.name; // fixed at construction
}

QString ChannelBuffer::location() const {
    QMutexLocker lock(&mutex_);
    return info_.location;
}

double ChannelBuffer::coefficient() const {
    QMutexLocker lock(&mutex_);
    return info_.coefficient;
}

void ChannelBuffer::setLocation(const QString& location) {
    QMutexLocker lock(&mutex_);
    info_.location = location;
}

QString ChannelBuffer::network() const {
    QMutexLocker lock(&mutex_);
    return info_.network;
}

void ChannelBuffer::setNetwork(const QString& network) {
    QMutexLocker lock(&mutex_);
    info_.network = network;
}

int ChannelBuffer::timingQuality() const {
    QMutexLocker lock(&mutex_);
    return info_.timingQuality;
}

void ChannelBuffer::setTimingQuality(int percent) {
    QMutexLocker lock(&mutex_);
    info_.timingQuality = percent;
}

void ChannelBuffer::setCoefficient(double coefficient) {
    QMutexLocker lock(&mutex_);
    info_.coefficient = coefficient;
}

void ChannelBuffer::setSamplingRate(int rate) {
    QMutexLocker lock(&mutex_);
    samplingRate_ = rate;
    LOG(WARNING) << "Channel " << info_.name.toStdString() << "; sampling_rate = " << rate;
}

int ChannelBuffer::samplingRate() const {
    QMutexLocker lock(&mutex_);
    return samplingRate_;
}

// The times become unset, so the next write() skips the gap check and starts a run at its own
// block's time. revision_ goes on counting, so a reader that compares it notices the clear.
void ChannelBuffer::clear() {
    QMutexLocker lock(&mutex_);
    LOG(WARNING) << "Channel " << info_.name.toStdString() << "; clear";
    samples_.clear();
    breaks_.clear();
    if (summarizing_)
        levels_.reset(samples_.capacity());
    changed();
    beginRunAt(ptime(not_a_date_time));
    endTime_ = ptime(not_a_date_time);
    samplingRate_ = 0;
}

// The rate check comes before anything changes, so a refused block leaves the buffer as it was. A
// break is recorded before the samples go in, because its offset is the size at that moment: the
// index its first sample gets.
void ChannelBuffer::write(const QVector<int>& samples, const ptime& time) {
    QMutexLocker lock(&mutex_);
    LOG(TRACE) << "Writing: " << info_.name.toStdString() << "; wrptr: " << to_simple_string(endTime_) << "("
               << to_simple_string(time) << ")";
    // Without a rate the block's duration is unknown; refusing it lets the handler start over.
    if (samplingRate_ <= 0)
        throwError<channelbuffer_time_error>("Sampling rate is not set: " + info_.name.toStdString());

    // A block that does not start where the next sample is due (by more than half a sample) is
    // a gap or an overlap: its samples begin a run of their own at their own time, and nothing is
    // put in between.
    if (!endTime_.is_not_a_date_time()) {
        const time_duration d = time - endTime_;
        // At 100 samples a second this is 5000 microseconds: a block 4 ms late still joins the
        // run, one 6 ms late or early starts another.
        const time_duration halfSample = microseconds(500000 / samplingRate_);
        if (d > halfSample || d < -halfSample) {
            if (logsDiscontinuities_)
                LOG(WARNING) << "Channel " << info_.name.toStdString() << ": " << (d.is_negative() ? "overlap" : "gap")
                         << " of " << to_simple_string(d.is_negative() ? -d : d) << " from " << to_simple_string(endTime_)
                         << " to " << to_simple_string(time);
            if (samples_.empty())
                beginRunAt(time);
            else
                breaks_.push_back({static_cast<int64_t>(samples_.size()), time});
        }
    }

    // Held plus added minus what is left gives the number pushed out: 900 held and 300 added in a
    // ring of 1000 make 200.
    const size_t before = samples_.size();
    if (summarizing_) {
        for (const int value : samples)
            append(value);
    } else {
        // As many push_backs: a full ring drops its oldest samples.
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    if (startTime_.is_not_a_date_time())
        beginRunAt(time);
    // A full ring dropped its oldest samples: the start moves past them.
    forgetOldest(static_cast<int64_t>(before) + samples.size() - static_cast<int64_t>(samples_.size()));
    changed();
    // Counted from this block's own time, not from the previous end, so deviations within half a
    // sample do not add up to a false gap.
    endTime_ = time + durationOf(samples.size(), samplingRate_);
    LOG(TRACE) << "Writing done: " << info_.name.toStdString() << "; wrptr: " << to_simple_string(endTime_);
}

// Stays within the first run, so the result never spans a recorded break; a larger count gives
// fewer samples and a negative one none.
QVector<int> ChannelBuffer::take(int count) {
    QMutexLocker lock(&mutex_);
    const int n = std::clamp(count, 0, runSizeLocked());
    // The ring's two runs copied whole, not one sample at a time.
    QVector<int> result(n);
    const auto first = samples_.array_one();
    const size_t fromFirst = std::min(first.second, static_cast<size_t>(n));
    std::copy_n(first.first, fromFirst, result.data());
    std::copy_n(samples_.array_two().first, static_cast<size_t>(n) - fromFirst, result.data() + fromFirst);
    samples_.erase_begin(n);
    forgetOldest(n);
    changed();
    return result;
}

void ChannelBuffer::drop(int count) {
    QMutexLocker lock(&mutex_);
    const int n = std::clamp(count, 0, runSizeLocked());
    samples_.erase_begin(n);
    forgetOldest(n);
    changed();
}

// Called with mutex_ held after each change to the samples. The release store pairs with the
// acquire in size(), which need not wait for a long write().
void ChannelBuffer::changed() {
    ++revision_;
    size_.store(static_cast<int>(samples_.size()), std::memory_order_release);
}

void ChannelBuffer::append(int value) {
    samples_.push_back(value);
    if (summarizing_)
        levels_.append(value);
}

// For callers that hold mutex_ already. Offsets count from the oldest sample, so the first break's
// offset is the first run's length.
int ChannelBuffer::runSizeLocked() const {
    return breaks_.empty() ? static_cast<int>(samples_.size()) : static_cast<int>(breaks_.front().offset);
}

int ChannelBuffer::runSize() const {
    QMutexLocker lock(&mutex_);
    return runSizeLocked();
}

// While this is true, new samples go to a later run, so a reader need not wait for the first one
// to grow.
bool ChannelBuffer::runEnded() const {
    QMutexLocker lock(&mutex_);
    return !breaks_.empty();
}

QVector<ChannelBuffer::Discontinuity> ChannelBuffer::discontinuities() const {
    QMutexLocker lock(&mutex_);
    return QVector<Discontinuity>(breaks_.begin(), breaks_.end());
}

// Neighbouring entries bound a run: 500 samples with a break at 300 give offsets 0, 300 and 500.
QVector<ChannelBuffer::Discontinuity> ChannelBuffer::runBounds() const {
    QMutexLocker lock(&mutex_);
    QVector<Discontinuity> bounds;
    if (samples_.empty())
        return bounds;
    bounds.append({0, startTime_});
    bounds.append(QVector<Discontinuity>(breaks_.begin(), breaks_.end()));
    bounds.append({static_cast<int64_t>(samples_.size()), endTime_});
    return bounds;
}

// With breaks at 300 and 500 and 400 samples removed, the first pass uses up 300, moves the breaks
// to 0 and 200 and begins the second run. The next pass takes the other 100 from that run, which
// leaves its end at 100.
void ChannelBuffer::forgetOldest(int64_t removed) {
    // Samples of the first run go first; past its end the next run's own time takes over.
    while (removed > 0) {
        if (breaks_.empty()) {
            advanceStartTime(static_cast<int>(removed));
            return;
        }
        Discontinuity& next = breaks_.front();
        const int64_t inRun = std::min(removed, next.offset);
        advanceStartTime(static_cast<int>(inRun));
        for (Discontinuity& later : breaks_)
            later.offset -= inRun;
        removed -= inRun;
        if (next.offset == 0) {
            beginRunAt(next.time);
            breaks_.pop_front();
        }
    }
    // Two breaks share an offset when an empty block opened a run that got no samples. The loop
    // above may take off just the first; the last one's time must win.
    while (!breaks_.empty() && breaks_.front().offset == 0) {
        beginRunAt(breaks_.front().time);
        breaks_.pop_front();
    }
}

void ChannelBuffer::advanceStartTime(int removed) {
    // From the run's own start each time: truncating every step would drift by a microsecond a
    // step, and at high rates that soon adds up to half a sample.
    if (removed > 0 && samplingRate_ > 0 && !runStart_.is_not_a_date_time()) {
        // After three single removals at 3 samples a second, the total gives exactly 1000000
        // microseconds, where three truncated steps of 333333 would give 999999.
        runRemoved_ += removed;
        startTime_ = runStart_ + durationOf(runRemoved_, samplingRate_);
    }
}

void ChannelBuffer::beginRunAt(const ptime& time) {
    runStart_ = time;
    runRemoved_ = 0;
    startTime_ = time;
}

ptime ChannelBuffer::startTime() const {
    QMutexLocker lock(&mutex_);
    return startTime_;
}

ptime ChannelBuffer::endTime() const {
    QMutexLocker lock(&mutex_);
    return endTime_;
}

int ChannelBuffer::size() const {
    return size_.load(std::memory_order_acquire);
}

int ChannelBuffer::capacity() const {
    QMutexLocker lock(&mutex_);
    return static_cast<int>(samples_.capacity());
}

void ChannelBuffer::setCapacity(int capacity) {
    QMutexLocker lock(&mutex_);
    if (capacity <= 0 || static_cast<size_t>(capacity) == samples_.capacity())
        return;
    samples_.set_capacity(static_cast<size_t>(capacity)); // drops the newest samples when shrinking
    while (!breaks_.empty() && breaks_.back().offset >= static_cast<int64_t>(samples_.size()))
        breaks_.pop_back();
    touchFreeRoom(samples_);
    if (summarizing_)
        levels_.rebuild(samples_);
    changed();
}

void ChannelBuffer::resizeKeepingNewest(int capacity) {
    QMutexLocker lock(&mutex_);
    if (capacity <= 0 || static_cast<size_t>(capacity) == samples_.capacity())
        return;
    const size_t before = samples_.size();
    samples_.rset_capacity(static_cast<size_t>(capacity)); // a new allocation of exactly that size
    // Here the oldest samples went, as when a full ring is written to, so the start time and
    // breaks move too; setCapacity() cuts the other end and leaves the start alone.
    forgetOldest(static_cast<int64_t>(before - samples_.size()));
    touchFreeRoom(samples_);
    if (summarizing_)
        levels_.rebuild(samples_);
    changed();
}

bool ChannelBuffer::summarizedEnvelope(int count, double step, ChannelEnvelope& out) const {
    QMutexLocker lock(&mutex_);
    // Built at the first request and kept up by write() from then on, so a channel nobody asks
    // about costs no extra work.
    if (!summarizing_) {
        levels_.rebuild(samples_);
        summarizing_ = true;
    }
    return levels_.envelope(samples_, count, step, out);
}

size_t ChannelBuffer::summaryBytes() const {
    QMutexLocker lock(&mutex_);
    return levels_.memoryBytes();
}

uint64_t ChannelBuffer::revision() const {
    QMutexLocker lock(&mutex_);
    return revision_;
}

// Walks back from the newest sample, so the first bucket is the newest. A count or step that is
// not positive leaves out untouched; an empty ring clears its lists but not its totals.
bool ChannelBuffer::envelope(int count, double step, ChannelEnvelope& out) const {
    if (count <= 0 || step <= 0)
        return false;
    QMutexLocker lock(&mutex_);

    out.minima.clear();
    out.maxima.clear();
    int bucketMin = std::numeric_limits<int>::max();
    int bucketMax = std::numeric_limits<int>::min();
    int overallMin = std::numeric_limits<int>::max();
    int overallMax = std::numeric_limits<int>::min();
    int64_t sum = 0;
    int64_t visited = 0;
    double counter = 1.0;

    for (auto it = samples_.rbegin(); it != samples_.rend() && visited < count; ++it, ++visited) {
        const int value = *it;
        bucketMin = std::min(bucketMin, value);
        bucketMax = std::max(bucketMax, value);
        sum += value;
        // The remainder carries over, so a fractional step holds on average: with step 2.5,
        // buckets close after samples 3, 5, 8 and 10.
        if (counter >= step) {
            counter -= step;
            out.minima.append(bucketMin);
            out.maxima.append(bucketMax);
            overallMin = std::min(overallMin, bucketMin);
            overallMax = std::max(overallMax, bucketMax);
            bucketMin = std::numeric_limits<int>::max();
            bucketMax = std::numeric_limits<int>::min();
        }
        counter += 1.0;
    }

    if (visited == 0)
        return false;
    out.minimum = overallMin;
    out.maximum = overallMax;
    // Divided by the samples seen, not by count: asked for 1000 with 600 held, it is the mean of
    // 600.
    out.average = static_cast<int>(sum / visited);
    return true;
}
