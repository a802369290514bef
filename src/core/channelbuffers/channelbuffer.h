#pragma once

#include "core/channelbuffers/envelopelevels.h"

#include <QMutex>
#include <QString>
#include <QVector>
#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <atomic>
#include <memory>

struct ChannelInfo {
    QString name;
    QString location;
    // Conversion coefficient written into XX channel headers.
    double coefficient = 1.0;
};

// Result of ChannelBuffer::envelope: one min/max pair per step, newest first.
struct ChannelEnvelope {
    QVector<int> minima;
    QVector<int> maxima;
    int average = 0;
    int minimum = 0;
    int maximum = 0;
};

// One channel's recent samples with their timing. Written by a stream handler or file sink on one
// thread, read by the view or an encoder on another; every member but name() and size() takes the
// buffer's mutex.
class ChannelBuffer {
public:
    using Ptr = std::shared_ptr<ChannelBuffer>;

    static constexpr int kDefaultCapacity = 16384;

    explicit ChannelBuffer(const QString& name);
    virtual ~ChannelBuffer();
    ChannelBuffer(const ChannelBuffer&) = delete;
    ChannelBuffer& operator=(const ChannelBuffer&) = delete;

    ChannelInfo info() const;
    // Fixed for the buffer's life: read without the lock.
    const QString& name() const;
    QString location() const;
    double coefficient() const;
    void setLocation(const QString& location);
    void setCoefficient(double coefficient);

    void setSamplingRate(int rate);
    int samplingRate() const;

    // Empties the ring and forgets times and rate; the next write is not checked for continuity.
    void clear();
    // Appends a block whose first sample is at `time`. A small gap is padded with copies of the
    // newest sample; a gap of maxGap or more, an overlap or an unset rate throw
    // channelbuffer_time_error and leave the buffer unchanged.
    void write(const QVector<int>& samples, const boost::posix_time::ptime& time);
    // Removes and returns up to `count` of the oldest samples.
    QVector<int> take(int count);
    // Removes up to `count` of the oldest samples.
    void drop(int count);

    // Time of the oldest stored sample; not-a-date-time while empty after clear().
    boost::posix_time::ptime startTime() const;
    // Time just after the newest sample, where the next block is expected to start.
    boost::posix_time::ptime endTime() const;

    // Read without the lock: encoders ask every channel for it after every record.
    int size() const;
    int capacity() const;
    // Keeps the oldest min(capacity, size) samples; ignored unless positive.
    void setCapacity(int capacity);
    // Keeps the newest min(capacity, size) samples, moving the start time past those dropped, and
    // gives the memory of a smaller ring back: what a view wants when it shows less time.
    // Ignored unless positive.
    void resizeKeepingNewest(int capacity);

    // Min/max per `step` samples over at most `count` of the newest samples; false when there is
    // nothing to show.
    bool envelope(int count, double step, ChannelEnvelope& out) const;
    // The same, read from summaries kept as samples are written, so that its cost follows the
    // number of columns rather than of samples. A column whose boundary falls inside a summarised
    // block takes in the whole block; everything else equals envelope(). The summaries are made at
    // the first call and kept from then on: a buffer nobody draws (a download's) has none.
    bool summarizedEnvelope(int count, double step, ChannelEnvelope& out) const;
    // Memory the summaries add to the ring; none before the first summarizedEnvelope().
    size_t summaryBytes() const;
    // Changes with every write, removal, clear or reallocation: a reader's cue that there is
    // something new to show.
    uint64_t revision() const;

private:
    void advanceStartTime(int removed);
    // After every change of the samples, under the lock.
    void changed();
    void append(int value);

    const boost::posix_time::time_duration maxGap_ = boost::posix_time::seconds(60);
    mutable QMutex mutex_;
    ChannelInfo info_;
    boost::circular_buffer<int> samples_;
    mutable EnvelopeLevels levels_;
    mutable bool summarizing_ = false;
    uint64_t revision_ = 0;
    std::atomic<int> size_{0};
    boost::posix_time::ptime startTime_;
    boost::posix_time::ptime endTime_;
    int samplingRate_ = 0;
};

// One include gives the whole channel buffer API: groups, orders and sample times.
#include "core/channelbuffers/channelgroup.h"
#include "core/channelbuffers/channelorder.h"
#include "core/channelbuffers/sampletime.h"
