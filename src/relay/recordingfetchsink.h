#pragma once

#include "device/features/common/filedatasink.h"

#include <QString>
#include <atomic>
#include <functional>

// One fetch of a recording file for the relay: each chunk goes to `take` on the reactor thread as
// it arrives, so that nothing of the file piles up. `take` answers why the chunk could not be
// archived, or nothing; a chunk that could not be archived ends the fetch. A cancelled sink takes
// no chunk any more.
class RecordingFetchSink : public FileDataSink {
    Q_OBJECT
public:
    using Take = std::function<QString(const byte_array& chunk)>;

    explicit RecordingFetchSink(Take take) : take_(std::move(take)) {}

    void process(const byte_array& bytes) override;
    void finish() override { Q_EMIT fileDownloaded(); }

    // Bytes received so far: a fetch that stops getting any is given up.
    uint64_t received() const { return received_; }

private:
    const Take take_;
    std::atomic<uint64_t> received_{0};
};
