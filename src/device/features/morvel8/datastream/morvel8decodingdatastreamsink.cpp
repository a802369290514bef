/*
 * Feeds stream bytes to the handler under a mutex and turns the flow of blocks into paced
 * dataUpdated() signals. A block that arrives before the throttle is due posts one delayed
 * announcement, which the sink's own thread sends when its timer fires. Finishing a recording and
 * listing its files take the same mutex, so neither runs in the middle of a block. Failures
 * reported by writers leave as a signal, their time converted to a UTC QDateTime.
 */
#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"

#include "log.h"

#include <QMetaMethod>
#include <QMutexLocker>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <QTimer>

Morvel8DecodingDatastreamSink::Morvel8DecodingDatastreamSink()
    : group_(std::make_shared<ChannelGroup>()), handler_(std::make_shared<Morvel8StreamHandler>()) {
    handler_->addGroup(group_);
    LOG(TRACE) << "Morvel8DecodingDatastreamSink created";
}

Morvel8DecodingDatastreamSink::~Morvel8DecodingDatastreamSink() {
    LOG(TRACE) << "Morvel8DecodingDatastreamSink destroyed";
}

void Morvel8DecodingDatastreamSink::process(const byte_array& bytes) {
    {
        // Released before the signal below, so a directly connected slot can call recordingFiles()
        // without deadlocking on this non-recursive mutex.
        QMutexLocker lock(&handlerLock_);
        handler_->process(bytes);
    }
    // Nobody listening (a download, the command line): nothing to pace.
    if (!isSignalConnected(QMetaMethod::fromSignal(&Morvel8DecodingDatastreamSink::dataUpdated)))
        return;
    if (updateThrottle_.due()) {
        Q_EMIT dataUpdated();
        return;
    }
    // One crossing per interval at most, however many blocks are held back meanwhile. The timer is
    // a single shot of the sink's thread, not a member: the sink may be destroyed on the reactor's.
    if (!heldBackUpdatePosted_.exchange(true))
        QMetaObject::invokeMethod(
            this, [this] { QTimer::singleShot(ProgressThrottle::kInterval, this, &Morvel8DecodingDatastreamSink::announceHeldBackData); },
            Qt::QueuedConnection);
}

void Morvel8DecodingDatastreamSink::announceHeldBackData() {
    // Cleared before the signal, so that a block held back while the slots run can post a new
    // announcement.
    heldBackUpdatePosted_ = false;
    Q_EMIT dataUpdated();
}

void Morvel8DecodingDatastreamSink::finishRecording() {
    QMutexLocker lock(&handlerLock_);
    try {
        handler_->finalize();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Unable to finish recording: " << e.what();
    }
    // An exception from finalize() is only logged, so the writers are detached in that case too.
    handler_->detachWriters();
}

QStringList Morvel8DecodingDatastreamSink::recordingFiles() {
    QMutexLocker lock(&handlerLock_);
    return handler_->recordingFiles();
}

void Morvel8DecodingDatastreamSink::addEncoder(const std::shared_ptr<Encoder>& encoder) {
    auto group = std::make_shared<ChannelGroup>();
    // Taken from the display group as it is now; createSink() therefore sets the order there
    // first.
    group->setOrder(group_->order());
    encoder->setChannelGroup(group);
    handler_->addGroup(group);
    handler_->addEncoder(encoder);
}

void Morvel8DecodingDatastreamSink::reportRecordingFailure(const RecordingFailure& failure) {
    QDateTime time;
    // A special time (not-a-date-time or an infinity) has no millisecond count; the signal then
    // carries a null QDateTime.
    if (!failure.time.is_special()) {
        const auto sinceEpoch = failure.time - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
        time = QDateTime::fromMSecsSinceEpoch(sinceEpoch.total_milliseconds(), Qt::UTC);
    }
    Q_EMIT recordingFileFailed(failure.file, time, failure.reason, failure.kept);
}
