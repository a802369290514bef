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

void ChannelBuffer::setCoefficient(double coefficient) {
    QMutexLocker lock(&mutex_);
    info_.coefficient = coefficient;
}

void ChannelBuffer::setSamplingRate(int rate) {
    QMutexLocker lock(&mutex_);
    samplingRate_ = rate;
    // Whoever sets it says whether that is a change worth a warning.
    LOG(DEBUG) << "Channel " << info_.name.toStdString() << "; sampling_rate = " << rate;
}

int ChannelBuffer::samplingRate() const {
    QMutexLocker lock(&mutex_);
    return samplingRate_;
}

void ChannelBuffer::clear() {
    QMutexLocker lock(&mutex_);
    LOG(WARNING) << "Channel " << info_.name.toStdString() << "; clear";
    samples_.clear();
    if (summarizing_)
        levels_.reset(samples_.capacity());
    changed();
    startTime_ = ptime(not_a_date_time);
    endTime_ = ptime(not_a_date_time);
    samplingRate_ = 0;
}

void ChannelBuffer::write(const QVector<int>& samples, const ptime& time) {
    QMutexLocker lock(&mutex_);
    LOG(TRACE) << "Writing: " << info_.name.toStdString() << "; wrptr: " << to_simple_string(endTime_) << "("
               << to_simple_string(time) << ")";
    // Without a rate the block's duration is unknown; refusing it lets the handler start over.
    if (samplingRate_ <= 0)
        throwError<channelbuffer_time_error>("Sampling rate is not set: " + info_.name.toStdString());

    if (!samples_.empty() && !endTime_.is_not_a_date_time()) {
        const time_duration d = time - endTime_;
        if (d >= maxGap_)
            throwError<channelbuffer_time_error>("Time gap is too big: " + to_simple_string(d));
        if (d < -microseconds(1))
            throwError<channelbuffer_time_error>("Time overlap in data: " + to_simple_string(d));
        if (d > microseconds(1)) {
            // More copies than the ring holds would only overwrite each other.
            const int64_t missing = d.total_microseconds() * samplingRate_ / 1000000;
            const int64_t padding = std::min<int64_t>(missing, static_cast<int64_t>(samples_.capacity()));
            const int newest = samples_.back();
            for (int64_t i = 0; i < padding; ++i)
                append(newest);
        }
    }

    if (summarizing_) {
        for (const int value : samples)
            append(value);
    } else {
        // As many push_backs: a full ring drops its oldest samples.
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    changed();
    endTime_ = time + durationOf(samples.size(), samplingRate_);
    if (startTime_.is_not_a_date_time())
        startTime_ = time;
    LOG(TRACE) << "Writing done: " << info_.name.toStdString() << "; wrptr: " << to_simple_string(endTime_);
}

QVector<int> ChannelBuffer::take(int count) {
    QMutexLocker lock(&mutex_);
    const int n = std::clamp(count, 0, static_cast<int>(samples_.size()));
    // The ring's two runs copied whole, not one sample at a time.
    QVector<int> result(n);
    const auto first = samples_.array_one();
    const size_t fromFirst = std::min(first.second, static_cast<size_t>(n));
    std::copy_n(first.first, fromFirst, result.data());
    std::copy_n(samples_.array_two().first, static_cast<size_t>(n) - fromFirst, result.data() + fromFirst);
    samples_.erase_begin(n);
    advanceStartTime(n);
    changed();
    return result;
}

void ChannelBuffer::drop(int count) {
    QMutexLocker lock(&mutex_);
    const int n = std::clamp(count, 0, static_cast<int>(samples_.size()));
    samples_.erase_begin(n);
    advanceStartTime(n);
    changed();
}

void ChannelBuffer::changed() {
    ++revision_;
    size_.store(static_cast<int>(samples_.size()), std::memory_order_release);
}

void ChannelBuffer::append(int value) {
    samples_.push_back(value);
    if (summarizing_)
        levels_.append(value);
}

void ChannelBuffer::advanceStartTime(int removed) {
    if (removed > 0 && samplingRate_ > 0 && !startTime_.is_not_a_date_time())
        startTime_ += durationOf(removed, samplingRate_);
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
    advanceStartTime(static_cast<int>(before - samples_.size()));
    touchFreeRoom(samples_);
    if (summarizing_)
        levels_.rebuild(samples_);
    changed();
}

bool ChannelBuffer::summarizedEnvelope(int count, double step, ChannelEnvelope& out) const {
    QMutexLocker lock(&mutex_);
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
    out.average = static_cast<int>(sum / visited);
    return true;
}
