#pragma once

#include "dataformats/encoders/encoder.h"
#include "device/features/common/downloadnames.h"
#include "device/features/common/filedatasink.h"
#include "device/features/common/genericstreamhandler.h"

#include "common/leftovers.h"

#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

// Converts a downloaded recording while it arrives: every chunk goes to a stream handler, whose
// encoders write the files; finish() has them write out and close.
//
// With stageInto() the encoders write into a hidden directory inside the target directory, and
// their files are moved into the target directory only when the whole recording arrived and
// every write succeeded; otherwise they are removed. The move is all or nothing: when one file
// cannot be moved, those moved before are taken back, and files they replaced are restored.
class GenericFileDataSink : public FileDataSink {
    Q_OBJECT
public:
    GenericFileDataSink(std::shared_ptr<GenericStreamHandler> handler, uint64_t expectedSize);
    ~GenericFileDataSink() override;

    // Makes the staging directory in `targetDirectory` and answers its path, for the encoders'
    // output directory. `encoders` are asked for write errors at the end; `names` places the
    // finished files. Throws morvel_control_error when the directory cannot be made.
    QString stageInto(const QString& targetDirectory, std::vector<std::shared_ptr<Encoder>> encoders, DownloadNames::Ptr names);

    void process(const byte_array& bytes) override;
    void finish() override;
    void abort(const QString& reason) override;

    // After fileDownloaded(): the files written, and those left out because a file of their
    // name was there already and is kept.
    QStringList writtenFiles() const { return written_; }
    QStringList skippedFiles() const { return skipped_; }

private:
    // Moves the staged files into the target directory; the reason when that is refused or fails.
    QString publish();

    std::shared_ptr<GenericStreamHandler> handler_;
    uint64_t total_ = 0;
    uint64_t expectedSize_;
    bool ended_ = false;

    std::unique_ptr<StagingDirectory> staging_;
    QString targetDirectory_;
    std::vector<std::shared_ptr<Encoder>> encoders_;
    DownloadNames::Ptr names_;
    QStringList written_;
    QStringList skipped_;
};
