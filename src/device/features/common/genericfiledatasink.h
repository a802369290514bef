#pragma once

#include "device/features/common/filedatasink.h"
#include "device/features/common/genericstreamhandler.h"

#include <cstdint>
#include <memory>

// Converts a downloaded recording while it arrives: every chunk goes to a stream handler, whose
// encoders write the files; finish() has them write out and close.
class GenericFileDataSink : public FileDataSink {
    Q_OBJECT
public:
    GenericFileDataSink(std::shared_ptr<GenericStreamHandler> handler, uint64_t expectedSize);
    ~GenericFileDataSink() override;

    void process(const byte_array& bytes) override;
    void finish() override;

private:
    std::shared_ptr<GenericStreamHandler> handler_;
    uint64_t total_ = 0;
    uint64_t expectedSize_;
};
