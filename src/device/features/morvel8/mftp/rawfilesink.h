#pragma once

#include "common/partfile.h"
#include "device/features/common/filedatasink.h"

#include <QString>
#include <cstdint>

// Stores a downloaded file's bytes unchanged. They go to "PATH.part" first; the file takes its
// final name only when all the bytes the listing announced arrived and were written.
class RawFileSink : public FileDataSink {
    Q_OBJECT
public:
    // Creates the file's directory when missing and opens the temporary file; throws
    // morvel_control_error when it cannot be opened. An existing file at `path` is replaced at
    // the end only with `replaceExisting`.
    RawFileSink(const QString& path, uint64_t expectedSize, bool replaceExisting = false);
    ~RawFileSink() override;

    void process(const byte_array& bytes) override;
    void finish() override;
    void abort(const QString& reason) override;

private:
    // A download's packets are small: written in blocks, not one system call each.
    static constexpr size_t kWriteBlock = 256 * 1024;
    PartFile file_;
    bool replaceExisting_;
    bool ended_ = false;
    // Counted wide: a file of 2 GiB or more must not overflow the count.
    uint64_t total_ = 0;
    uint64_t expectedSize_;
};
