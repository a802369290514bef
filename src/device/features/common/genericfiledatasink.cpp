#include "device/features/common/genericfiledatasink.h"

#include "log.h"

#include <algorithm>
#include <limits>

namespace {
// Progress travels as int: sizes beyond its range show as full rather than negative.
int progressValue(uint64_t bytes) {
    return static_cast<int>(std::min<uint64_t>(bytes, std::numeric_limits<int>::max()));
}
} // namespace

GenericFileDataSink::GenericFileDataSink(std::shared_ptr<GenericStreamHandler> handler, uint64_t expectedSize)
    : handler_(std::move(handler)), expectedSize_(expectedSize) {
    LOG(TRACE) << "GenericFileDataSink created";
}

GenericFileDataSink::~GenericFileDataSink() { LOG(TRACE) << "GenericFileDataSink destroyed"; }

void GenericFileDataSink::process(const byte_array& bytes) {
    LOG(TRACE) << "GenericFileDataSink: chunk of " << bytes.size() << " bytes";
    handler_->process(bytes);
    total_ += bytes.size();
    Q_EMIT progress(progressValue(total_), progressValue(expectedSize_));
}

void GenericFileDataSink::finish() {
    handler_->finalize();
    Q_EMIT fileDownloaded();
}
