#pragma once

#include "common/bytes.h"

#include <QObject>
#include <memory>

// Receives a downloaded file chunk by chunk and reports how far it got.
class FileDataSink : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<FileDataSink>;

    using QObject::QObject;
    ~FileDataSink() override = default;

    // Called once per received chunk, in order.
    virtual void process(const byte_array& bytes) = 0;
    // Called once after the last chunk; completes the output and emits fileDownloaded().
    virtual void finish() = 0;

Q_SIGNALS:
    // Bytes so far, bytes expected.
    void progress(int received, int expected);
    void fileDownloaded();
};
