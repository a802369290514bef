#pragma once

#include "common/bytes.h"

#include <QObject>
#include <memory>

// Receives the blocks of a live stream, one call per block, on the device's reactor thread.
class DatastreamSink : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<DatastreamSink>;

    using QObject::QObject;
    ~DatastreamSink() override = default;

    virtual void process(const byte_array& bytes) = 0;
};
