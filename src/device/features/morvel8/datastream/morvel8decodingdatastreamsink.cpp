#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"

#include "log.h"

#include <QMutexLocker>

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
        QMutexLocker lock(&handlerLock_);
        handler_->process(bytes);
    }
    Q_EMIT dataUpdated();
}

void Morvel8DecodingDatastreamSink::finishRecording() {
    QMutexLocker lock(&handlerLock_);
    try {
        handler_->finalize();
    } catch (const std::exception& e) {
        LOG(WARNING) << "Unable to finish recording: " << e.what();
    }
    handler_->detachWriters();
}

QStringList Morvel8DecodingDatastreamSink::recordingFiles() {
    QMutexLocker lock(&handlerLock_);
    return handler_->recordingFiles();
}

void Morvel8DecodingDatastreamSink::addEncoder(const std::shared_ptr<Encoder>& encoder) {
    auto group = std::make_shared<ChannelGroup>();
    group->setOrder(group_->order());
    encoder->setChannelGroup(group);
    handler_->addGroup(group);
    handler_->addEncoder(encoder);
}
