#pragma once

#include "device/featurefactory.h"
#include "device/features/common/filesystemfeature.h"
#include "io/task.h"

#include <QMutex>
#include <memory>

// The recorder's storage over MFTP (command 6). Listings and file contents arrive as stream
// packets on the stream number that the answer names.
class MftpFeature : public FilesystemFeature, public std::enable_shared_from_this<MftpFeature> {
    Q_OBJECT
public:
    // Listings and downloads each get this many tries; a download resumes where it stopped.
    static constexpr int kTries = 3;
    // A listing that has not ended by then is given up, without another try: a recorder that
    // keeps sending blocks without the end mark must not fill the memory.
    static constexpr uint64_t kMaxListingBytes = uint64_t{64} << 20;
    static constexpr int kMaxListingEntries = 100000;

    MftpFeature();
    ~MftpFeature() override;

    std::string implementationName() override { return "morvel8-mftp"; }

    // The list of the last listing that completed.
    QList<FilesystemEntry> lastListing() const;

    // Appends the entries of one listing block to `list`, leaving out "." and ".." (and every
    // other name of three characters or fewer except "log"). A block shorter than a count is
    // skipped; one that ends inside an entry keeps the entries before it, with a warning.
    // Stops at `maxEntries` entries in the list.
    static void readListingBlock(const byte_array& block, QList<FilesystemEntry>& list, int maxEntries = kMaxListingEntries);

public Q_SLOTS:
    void requestFilelist(const QString& path) override;
    void requestFile(const QString& path, const FileDataSink::Ptr& sink, quint64 offset, quint64 size) override;
    void eraseAll() override;
    void requestFreeSpace() override;

private:
    static constexpr int kNoStream = -1;
    // One try of a listing: the whole list, or std::runtime_error (worth another try), or
    // listing_too_large. `stream` is the listing's stream while it is open.
    static TaskCoroutine fetchListing(Task::YieldType& yield, const QString& path, QList<FilesystemEntry>& list, int& stream);
    // One try of a download from `offset`, which advances with every block received. `stream`
    // is the recorder's stream while it is open, kNoStream once its end mark came.
    static TaskCoroutine fetchFile(Task::YieldType& yield, const QString& path, const FileDataSink::Ptr& sink, uint64_t& offset,
                                   uint64_t size, int& stream);
    // Asks the recorder to end a stream; a failure is only logged.
    static TaskCoroutine closeStream(Task::YieldType& yield, int stream);

    mutable QMutex listingLock_;
    QList<FilesystemEntry> lastListing_;
};

// The file system for feature bit 10, on every device type.
class MftpFeatureFactory : public SimpleFeatureFactory<MftpFeature> {
public:
    MftpFeatureFactory() : SimpleFeatureFactory(mmxp::feature_bit::kFilesystem, {}) {}
};
