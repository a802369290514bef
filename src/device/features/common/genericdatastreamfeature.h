#pragma once

#include "device/features/common/singlepoll.h"
#include "device/featurefactory.h"
#include "device/features/common/datastreamsink.h"
#include "io/task.h"

#include <QMutex>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

// The recorder's numbered block storage as a live stream: requests the blocks from a sequence
// number on and hands each to a sink on the reactor thread, re-requesting from the position
// reached whenever the stream breaks. Also reads the recorder's current sequence number (once or
// periodically), stops the stream and resets the storage.
//
// Public operations are called on the GUI thread; the numbers they read are written by tasks on
// the reactor thread, hence the atomics.
class GenericDatastreamFeature : public Feature, public std::enable_shared_from_this<GenericDatastreamFeature> {
    Q_OBJECT
public:
    static constexpr const char* kMorvel8ImplementationName = "morvel8_datastream";

    explicit GenericDatastreamFeature(std::string implementationName = kMorvel8ImplementationName);
    ~GenericDatastreamFeature() override;

    std::string name() override { return "datastream"; }
    std::string implementationName() override { return implementationName_; }

    // Streams into `sink` from block `sqnum` on, until stopStream(). In plain stream mode a block
    // goes to the sink as it is; otherwise it starts with its sequence number, which is checked and
    // left out. `secondFlag` only sets bit 1 of the request's mode word. Returns the number of this
    // request, which the stream's signals carry.
    int requestDatastreamFrom(int sqnum, const DatastreamSink::Ptr& sink, bool plainStream, bool secondFlag);

    // The sink given to the latest requestDatastreamFrom.
    DatastreamSink::Ptr sink() const;

public Q_SLOTS:
    // Cancels the latest stream task and asks the recorder to end its stream.
    void stopStream();
    // One sequence number exchange; currentSqnumUpdated() follows when it succeeds.
    void requestCurrentSqnum();
    // Reads the sequence number every `period` milliseconds until stopPeriodicSqnumUpdate();
    // failures are logged and the poll goes on. Started again while it runs, it stays one poll.
    void startPeriodicSqnumUpdate(int period);
    // A running poll ends at its next wake-up.
    void stopPeriodicSqnumUpdate();
    // While held (by as many releases as holds), the periodic poll asks nothing: the offset
    // calibration's stage question has the very bytes of the sequence number question, and while
    // a calibration runs the recorder answers both with its stage.
    void holdSqnumPoll();
    void releaseSqnumPoll();
    // Empties the recorder's block storage; nothing is reported back.
    void resetDatastorage();

    int currentSqnum() const { return currentSqnum_; }
    // The block the stream would be asked for next.
    int streamPosition() const { return streamPosition_; }
    // The device stream number of the last stream answer, or -1.
    int streamNumber() const { return streamNumber_; }
    int lastBlockSqnum() const { return lastBlockSqnum_; }

Q_SIGNALS:
    void currentSqnumUpdated(int sqnum);
    // The stream of `request` is over and will not be asked for again: the recorder ended it
    // (`failure` empty), or the sink could not take a block (a recording file that cannot be
    // opened, channels the recording cannot hold together, ...), which `failure` says; the
    // recorder has then been asked to close the stream. Not emitted after stopStream().
    void streamEnded(int request, const QString& failure);
    // The stream of `request` broke (no answer, a refusal, a lost line) and is asked for again
    // from block `position`.
    void streamInterrupted(int request, const QString& reason, int position);
    // After a reconnection the recorder's current block was below the one asked for (the recorder
    // restarted with a lower number): the stream goes on from `current`, skipping nothing it has.
    void streamRewound(int request, int asked, int current);

private:
    TaskCoroutine streamTask(Task::YieldType& yield, int request, int sqnum, DatastreamSink::Ptr sink, bool plainStream,
                             bool secondFlag);
    // After a reconnection: a position past the recorder's current block would never be served.
    TaskCoroutine rewindPastCurrent(Task::YieldType& yield, int request, const DatastreamSink::Ptr& sink);
    TaskCoroutine sqnumExchange(Task::YieldType& yield);
    void takeBlock(const byte_array& block, const DatastreamSink::Ptr& sink, bool plainStream);

    const std::string implementationName_;
    std::atomic<int> streamNumber_{-1};
    std::atomic<int> currentSqnum_{-1};
    std::atomic<int> lastBlockSqnum_{-1};
    std::atomic<int> streamPosition_{0};
    // Reactors number tasks from 0, so "none" needs a value no task can have.
    // The first pause after the recorder refused the stream; it doubles while the refusals go on.
    static constexpr std::chrono::milliseconds kFirstRefusalPause{500};
    std::atomic<TaskTypeId> streamTask_{kNoTask};
    std::atomic<int> lastRequest_{0};
    // One poll however often it is started.
    SinglePoll periodic_;
    std::atomic<int> sqnumPollHolds_{0};
    mutable QMutex sinkLock_;
    DatastreamSink::Ptr sink_;
};

// The live stream of the Morvel-8 family: feature bit 9.
class DatastreamFeatureFactory : public SimpleFeatureFactory<GenericDatastreamFeature> {
public:
    DatastreamFeatureFactory() : SimpleFeatureFactory(mmxp::feature_bit::kDatastream, {202, 203, 204, 210}) {}
};
