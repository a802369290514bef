#include "device/features/common/genericdatastreamfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/retrybackoff.h"
#include "log.h"

#include <QMutexLocker>
#include <chrono>
#include <stdexcept>
#include <utility>

GenericDatastreamFeature::GenericDatastreamFeature(std::string implementationName)
    : implementationName_(std::move(implementationName)) {
    LOG(TRACE) << "GenericDatastreamFeature created: " << implementationName_;
}

GenericDatastreamFeature::~GenericDatastreamFeature() { LOG(TRACE) << "GenericDatastreamFeature destroyed: " << implementationName_; }

DatastreamSink::Ptr GenericDatastreamFeature::sink() const {
    QMutexLocker locker(&sinkLock_);
    return sink_;
}

void GenericDatastreamFeature::requestDatastreamFrom(int sqnum, const DatastreamSink::Ptr& sink, bool plainStream, bool secondFlag) {
    LOG(DEBUG) << "DatastreamFeature::requestDatastreamFrom: " << sqnum;
    {
        QMutexLocker locker(&sinkLock_);
        sink_ = sink;
    }
    // Each task keeps the sink of its own request: an older stream still running must not feed
    // its blocks into the decoder of a newer one.
    streamTask_ = addTask([this, sqnum, sink, plainStream, secondFlag](Task::YieldType& yield) {
        return streamTask(yield, sqnum, sink, plainStream, secondFlag);
    });
}

TaskCoroutine GenericDatastreamFeature::streamTask(Task::YieldType& yield, int sqnum, DatastreamSink::Ptr sink, bool plainStream,
                                                   bool secondFlag) {
    streamPosition_ = sqnum;
    // Until the recorder ends the stream or the task is cancelled: every failure is followed by a
    // new request from the position reached, so that no block is asked for twice. A line failure
    // is followed by the request at once; a refusal or an unreadable answer only after a pause.
    RetryBackoff backoff(kFirstRefusalPause);
    std::chrono::milliseconds pause{0};
    bool ended = false;
    while (!ended) {
        try {
            if (const auto wait = std::exchange(pause, {}); wait.count() > 0)
                co_await Task::wait(yield, wait);
            LOG(INFO) << "Datastream request from: " << streamPosition_.load();
            const MmxpPacket request = MmxpPacketFactory().datastreamRequest(streamPosition_, plainStream, secondFlag);
            const MmxpPacket answer = co_await Task::request(yield, request);
            const int stream = static_cast<int>(DatastreamAnswer::read(answer.payload()).stream);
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
        } catch (const Task::transport_error& e) {
            LOG(WARNING) << "Datastream error: " << e.what();
        } catch (const std::runtime_error& e) {
            LOG(WARNING) << "Datastream error: " << e.what();
            pause = backoff.next();
        }
    }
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
    periodic_ = true;
    addTask([this, period](Task::YieldType& yield) -> TaskCoroutine {
        PeriodicPause pause{std::chrono::milliseconds(period)};
        // The flag is looked at on waking only, so that every exchange started is completed.
        for (;;) {
            try {
                co_await Task::wait(yield, pause.next());
                if (!periodic_)
                    co_return;
                co_await sqnumExchange(yield);
                pause.succeeded();
            } catch (const std::exception& e) {
                LOG(WARNING) << "Datastream sqnum periodic request failure: " << e.what();
                pause.failed(e);
            }
        }
    });
}

void GenericDatastreamFeature::stopPeriodicSqnumUpdate() { periodic_ = false; }

void GenericDatastreamFeature::resetDatastorage() {
    LOG(DEBUG) << "DatastreamFeature::resetDatastorage";
    addTask([](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().resetDatastorageRequest();
        co_await Task::request(yield, request);
    });
}
