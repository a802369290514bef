#include "device/features/common/genericdatastreamfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/retrybackoff.h"
#include "io/taskfailure.h"
#include "log.h"

#include <QMutexLocker>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace {
// Why a stream broke, as the operator reads it: the words of every failed request, but a refusal
// is of the stream.
QString interruptionReason(const std::exception& e) {
    if (dynamic_cast<const Task::task_nak*>(&e))
        return GenericDatastreamFeature::tr("the recorder refused the stream");
    return TaskFailure::reason(e);
}
} // namespace

GenericDatastreamFeature::GenericDatastreamFeature(std::string implementationName)
    : implementationName_(std::move(implementationName)) {
    LOG(TRACE) << "GenericDatastreamFeature created: " << implementationName_;
}

GenericDatastreamFeature::~GenericDatastreamFeature() { LOG(TRACE) << "GenericDatastreamFeature destroyed: " << implementationName_; }

DatastreamSink::Ptr GenericDatastreamFeature::sink() const {
    QMutexLocker locker(&sinkLock_);
    return sink_;
}

int GenericDatastreamFeature::requestDatastreamFrom(int sqnum, const DatastreamSink::Ptr& sink, bool plainStream, bool secondFlag) {
    LOG(DEBUG) << "DatastreamFeature::requestDatastreamFrom: " << sqnum;
    {
        QMutexLocker locker(&sinkLock_);
        sink_ = sink;
    }
    const int request = ++lastRequest_;
    // Each task keeps the sink of its own request: an older stream still running must not feed
    // its blocks into the decoder of a newer one.
    streamTask_ = addTask([this, request, sqnum, sink, plainStream, secondFlag](Task::YieldType& yield) {
        return streamTask(yield, request, sqnum, sink, plainStream, secondFlag);
    });
    return request;
}

TaskCoroutine GenericDatastreamFeature::streamTask(Task::YieldType& yield, int request, int sqnum, DatastreamSink::Ptr sink,
                                                   bool plainStream, bool secondFlag) {
    streamPosition_ = sqnum;
    // Until the recorder ends the stream, the sink fails or the task is cancelled: every failure of
    // the line or the recorder is followed by a new request from the position reached, so that no
    // block is asked for twice. A line failure is followed by the request at once; a refusal or an
    // unreadable answer only after a pause.
    RetryBackoff backoff(kFirstRefusalPause);
    std::chrono::milliseconds pause{0};
    bool reconnected = false;
    bool ended = false;
    int stream = -1;
    // Why the sink could not take a block; the stream cannot go on without it.
    QString sinkFailure;
    while (!ended && sinkFailure.isEmpty()) {
        try {
            if (const auto wait = std::exchange(pause, {}); wait.count() > 0)
                co_await Task::wait(yield, wait);
            if (reconnected) {
                co_await rewindPastCurrent(yield, request, sink);
                reconnected = false;
            }
            LOG(INFO) << "Datastream request from: " << streamPosition_.load();
            const MmxpPacket packet = MmxpPacketFactory().datastreamRequest(streamPosition_, plainStream, secondFlag);
            const MmxpPacket answer = co_await Task::request(yield, packet);
            stream = static_cast<int>(DatastreamAnswer::read(answer.payload()).stream);
            streamNumber_ = stream;
            backoff.reset();

            // A silent stream is waited for without limit: a time-out only starts the next wait.
            bool timedOut = false;
            bool finished = false;
            byte_array block;
            while (!finished) {
                block.clear();
                co_await Task::waitStream(yield, &timedOut, &finished, stream, &block);
                if (timedOut)
                    continue;
                takeBlock(block, sink, plainStream);
            }
            ended = true;
        } catch (const Task::task_line_reconnected& e) {
            LOG(WARNING) << "Datastream error: " << e.what();
            reconnected = true;
            Q_EMIT streamInterrupted(request, interruptionReason(e), streamPosition_);
        } catch (const Task::transport_error& e) {
            LOG(WARNING) << "Datastream error: " << e.what();
            Q_EMIT streamInterrupted(request, interruptionReason(e), streamPosition_);
        } catch (const std::runtime_error& e) {
            LOG(WARNING) << "Datastream error: " << e.what();
            pause = backoff.next();
            Q_EMIT streamInterrupted(request, interruptionReason(e), streamPosition_);
        } catch (const std::exception& e) {
            // The sample path's own errors: asking again would only meet them again.
            sinkFailure = QString::fromStdString(e.what());
            if (sinkFailure.isEmpty())
                sinkFailure = tr("the stream's blocks could not be taken");
        }
    }
    if (ended) {
        LOG(INFO) << "Datastream ended by the recorder";
        Q_EMIT streamEnded(request, QString());
        co_return;
    }
    LOG(WARNING) << "Datastream stopped: " << sinkFailure.toStdString();
    // Otherwise the recorder would go on sending blocks that nobody takes.
    try {
        const MmxpPacket close = MmxpPacketFactory().closeStreamRequest(stream);
        co_await Task::request(yield, close);
    } catch (const std::exception& e) {
        LOG(WARNING) << "Datastream close after failure: " << e.what();
    }
    Q_EMIT streamEnded(request, sinkFailure);
}

TaskCoroutine GenericDatastreamFeature::rewindPastCurrent(Task::YieldType& yield, int request, const DatastreamSink::Ptr& sink) {
    bool known = true;
    try {
        co_await sqnumExchange(yield);
    } catch (const Task::transport_error&) {
        throw;
    } catch (const std::runtime_error& e) {
        // A recorder that cannot tell its current block is asked from where the stream stood.
        LOG(WARNING) << "Datastream: current block unknown after reconnection: " << e.what();
        known = false;
    }
    if (!known)
        co_return;
    const int current = currentSqnum_;
    const int asked = streamPosition_;
    if (asked <= current)
        co_return;
    // A gap is better than a stall: the recorder would never reach the block asked for.
    LOG(WARNING) << "Datastream gap: block " << asked << " is past the recorder's current block " << current
                 << " after reconnection; continuing from " << current;
    streamPosition_ = current;
    if (sink)
        sink->numberingRestarted(uint32_t(current));
    Q_EMIT streamRewound(request, asked, current);
}

void GenericDatastreamFeature::takeBlock(const byte_array& block, const DatastreamSink::Ptr& sink, bool plainStream) {
    LOG(DEBUG) << "Incoming block: " << block.size() << " / plainstream: " << plainStream;
    ++streamPosition_;
    if (plainStream) {
        if (!block.empty() && sink)
            sink->process(block);
        return;
    }
    ByteReader reader(block);
    const uint32_t number = reader.readU32();
    const int sqnum = static_cast<int>(number);
    const int last = lastBlockSqnum_;
    if (last + 1 != sqnum)
        LOG(WARNING) << "Datastream sequence number mismatch: " << sqnum << " <- " << last;
    lastBlockSqnum_ = sqnum;
    const byte_array data = reader.readRest();
    LOG(DEBUG) << "Blockette: " << data;
    if (!data.empty() && sink)
        sink->processNumbered(number, data);
}

void GenericDatastreamFeature::stopStream() {
    LOG(DEBUG) << "DatastreamFeature::stopStream: " << streamNumber_.load();
    const Device::Ptr owner = device();
    if (!owner) {
        LOG(DEBUG) << "DatastreamFeature::stopStream: device gone";
        return;
    }
    if (const TaskTypeId task = streamTask_.exchange(kNoTask); task != kNoTask)
        owner->reactor()->removeTask(owner->address(), task);
    // -1 (no stream opened yet) goes out as the byte 0xFF.
    const int stream = streamNumber_;
    addTask([stream](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().closeStreamRequest(stream);
        co_await Task::request(yield, request);
    });
}

TaskCoroutine GenericDatastreamFeature::sqnumExchange(Task::YieldType& yield) {
    const MmxpPacket request = MmxpPacketFactory().sqnumRequest();
    const MmxpPacket answer = co_await Task::request(yield, request);
    currentSqnum_ = static_cast<int>(SqnumAnswer::read(answer.payload()).sqnum);
    Q_EMIT currentSqnumUpdated(currentSqnum_);
}

void GenericDatastreamFeature::requestCurrentSqnum() {
    LOG(DEBUG) << "DatastreamFeature::requestCurrentSqnum";
    addTask([this](Task::YieldType& yield) -> TaskCoroutine { co_await sqnumExchange(yield); });
}

void GenericDatastreamFeature::startPeriodicSqnumUpdate(int period) {
    if (!periodic_.start())
        return;
    addTask([this, period](Task::YieldType& yield) -> TaskCoroutine {
        SinglePoll::Turn turn(periodic_);
        PeriodicPause pause{std::chrono::milliseconds(period)};
        // The flag is looked at on waking only, so that every exchange started is completed.
        for (;;) {
            try {
                co_await Task::wait(yield, pause.next());
                if (!turn.keepGoing())
                    co_return;
                if (sqnumPollHolds_ > 0)
                    continue;
                co_await sqnumExchange(yield);
                pause.succeeded();
            } catch (const std::exception& e) {
                LOG(WARNING) << "Datastream sqnum periodic request failure: " << e.what();
                pause.failed(e);
            }
        }
    });
}

void GenericDatastreamFeature::stopPeriodicSqnumUpdate() { periodic_.stop(); }

void GenericDatastreamFeature::holdSqnumPoll() {
    LOG(DEBUG) << "DatastreamFeature: sequence number poll held";
    ++sqnumPollHolds_;
}

void GenericDatastreamFeature::releaseSqnumPoll() {
    LOG(DEBUG) << "DatastreamFeature: sequence number poll released";
    --sqnumPollHolds_;
}

void GenericDatastreamFeature::resetDatastorage() {
    LOG(DEBUG) << "DatastreamFeature::resetDatastorage";
    addRecordedTask("storage reset", [](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().resetDatastorageRequest();
        co_await Task::request(yield, request);
    });
}
