#pragma once

#include "common/bytes.h"

#include <QObject>
#include <cstdint>
#include <memory>

// Receives the blocks of a live stream, one call per block, on the device's reactor thread.
class DatastreamSink : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<DatastreamSink>;

    using QObject::QObject;
    ~DatastreamSink() override = default;

    virtual void process(const byte_array& bytes) = 0;
    // A block of a stream whose blocks carry their numbers, without the number: for sinks that
    // keep their place in the recorder's storage by it.
    virtual void processNumbered(uint32_t sqnum, const byte_array& bytes) {
        (void)sqnum;
        process(bytes);
    }
    // The recorder numbers its blocks anew (it came back from a restart below the block asked
    // for): the stream goes on from block `current`. Called before that block arrives.
    virtual void numberingRestarted(uint32_t current) { (void)current; }
};
