#pragma once

#include "device/features/common/filedatasink.h"

#include <QFile>
#include <QString>
#include <cstdint>

// Stores a downloaded file's bytes unchanged.
class RawFileSink : public FileDataSink {
    Q_OBJECT
public:
    // Creates the file's directory when missing and opens the file (truncating it); throws
    // morvel_control_error when it cannot be opened.
    RawFileSink(const QString& path, int expectedSize);
    ~RawFileSink() override;

    void process(const byte_array& bytes) override;
    void finish() override;

private:
    QFile file_;
    // Counted wide: a file of 2 GiB or more must not overflow the count.
    int64_t total_ = 0;
    int expectedSize_;
};
