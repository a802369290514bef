#pragma once

#include "core/channelbuffers/envelopelevels.h"

#include <QMutex>
#include <QString>
#include <QVector>
#include <boost/circular_buffer.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <atomic>
#include <deque>
#include <memory>

struct ChannelInfo {
    QString name;
    QString location;
    // SEED network code of the source records; empty when they carry none.
    QString network;
    // Timing quality in percent the source gave for the newest samples; -1 when it gave none.
    int timingQuality = -1;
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
    QString network() const;
    void setNetwork(const QString& network);
    int timingQuality() const;
    void setTimingQuality(int percent);
    void setCoefficient(double coefficient);

    void setSamplingRate(int rate);
    int samplingRate() const;

    // Empties the ring and forgets times and rate; the next write is not checked for continuity.
    void clear();
    // A block that starts more than half a sample away from where the next sample is due (a gap
    // or an overlap, logged once) begins a new run at its own time; nothing is filled in. Samples
    // are kept in runs of contiguous time; only an unset rate throws channelbuffer_time_error.
    void write(const QVector<int>& samples, const boost::posix_time::ptime& time);
    // Removes and returns up to `count` of the oldest samples, never past the end of the oldest
    // run: what one call returns is always contiguous in time.
    QVector<int> take(int count);
    // Removes up to `count` of the oldest samples, within the oldest run as take().
    void drop(int count);
    // Whether write() logs the gaps and overlaps it meets (the default). A handler feeding several
    // groups from one stream has the copies keep quiet, so that each is logged once.
    void setLogsDiscontinuities(bool logs) { logsDiscontinuities_ = logs; }
    // Samples in the oldest run, the most take() returns at once.
    int runSize() const;
    // Whether a later run follows the oldest one, so that the oldest will grow no more.
    bool runEnded() const;
    // Where a later run starts: `offset` samples after the oldest stored one, at `time`.
    struct Discontinuity {
        int64_t offset;
        boost::posix_time::ptime time;
    };
    QVector<Discontinuity> discontinuities() const;
    // Every run, oldest first, as a view draws them: where each starts (offset from the oldest
    // stored sample, time) and, after the last, {size(), endTime()}. Read in one lock.
    QVector<Discontinuity> runBounds() const;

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
    // The start time and run starts after the `removed` oldest samples went.
    void forgetOldest(int64_t removed);
    int runSizeLocked() const;
    void beginRunAt(const boost::posix_time::ptime& time);
    // After every change of the samples, under the lock.
    void changed();
    void append(int value);

    mutable QMutex mutex_;
    ChannelInfo info_;
    boost::circular_buffer<int> samples_;
    // Starts of the runs after the oldest, oldest first.
    std::deque<Discontinuity> breaks_;
    mutable EnvelopeLevels levels_;
    mutable bool summarizing_ = false;
    uint64_t revision_ = 0;
    std::atomic<int> size_{0};
    boost::posix_time::ptime startTime_;
    // The oldest run's first sample and how many of its samples went since.
    boost::posix_time::ptime runStart_;
    int64_t runRemoved_ = 0;
    std::atomic<bool> logsDiscontinuities_{true};
    boost::posix_time::ptime endTime_;
    int samplingRate_ = 0;
};

// One include gives the whole channel buffer API: groups, orders and sample times.
#include "core/channelbuffers/channelgroup.h"
#include "core/channelbuffers/channelorder.h"
#include "core/channelbuffers/sampletime.h"
