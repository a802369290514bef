#include "device/features/morvel8/mftpfeature.h"

#include "common/errors.h"
#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/taskfailure.h"
#include "log.h"

#include <QMutexLocker>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace {

// Names the recorder lists but nobody downloads: "." and ".." and its short system files.
bool isListed(const QString& name) { return name.size() > 3 || name == QLatin1String("log"); }

// A listing past its cap: asking again would only fetch as much again.
struct ListingTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failed exchange as the operator reads it: the words of every failed request, and a file
// stream that stopped part way.
QString explainFailure(const std::runtime_error& e) {
    if (e.what() == std::string_view("Stream timeout"))
        return MftpFeature::tr("the recorder stopped sending (time-out)");
    return TaskFailure::reason(e);
}

} // namespace

MftpFeature::MftpFeature() { LOG(TRACE) << "MftpFeature created"; }

MftpFeature::~MftpFeature() { LOG(TRACE) << "MftpFeature destroyed"; }

QList<FilesystemEntry> MftpFeature::lastListing() const {
    QMutexLocker locker(&listingLock_);
    return lastListing_;
}

void MftpFeature::readListingBlock(const byte_array& block, QList<FilesystemEntry>& list, int maxEntries) {
    if (block.size() < 4)
        return;
    ByteReader reader(block);
    try {
        const uint32_t count = reader.readU32();
        LOG(DEBUG) << "Entries: " << count;
        for (uint32_t i = 0; i < count && list.size() < maxEntries; ++i) {
            const uint8_t length = reader.readU8();
            const std::string name = reader.readString(length);
            const uint32_t size = reader.readU32();
            const uint32_t flags = reader.readU32();
            LOG(DEBUG) << int{length} << "/" << name << "/" << size << "/" << flags;
            FilesystemEntry entry;
            entry.name = QString::fromStdString(name);
            if (!isListed(entry.name))
                continue;
            entry.size = size;
            entry.isDirectory = (flags & mmxp::mftp::kDirectoryFlag) != 0;
            entry.hasEvents = (flags & mmxp::mftp::kEventsFlag) != 0;
            list.append(entry);
        }
    } catch (const StreamEndException&) {
        LOG(WARNING) << "MFTP: Truncated stream";
    }
}

TaskCoroutine MftpFeature::fetchListing(Task::YieldType& yield, const QString& path, QList<FilesystemEntry>& list, int& stream) {
    const MmxpPacketFactory factory;
    const MmxpPacket open = factory.openDirectoryRequest(path);
    co_await Task::request(yield, open);
    const MmxpPacket request = factory.filelistRequest();
    const MmxpPacket answer = co_await Task::request(yield, request);
    stream = FilelistAnswer::read(answer.payload()).stream;
    LOG(DEBUG) << "Stream ID: " << stream;

    list.clear();
    uint64_t received = 0;
    bool timedOut = false, finished = false;
    while (!finished) {
        byte_array block;
        co_await Task::waitStream(yield, &timedOut, &finished, stream, &block);
        if (timedOut)
            throw std::runtime_error("Stream timeout");
        LOG(DEBUG) << "MftpFeature: incoming filelist data: " << block.size();
        received += block.size();
        if (received > kMaxListingBytes)
            throw ListingTooLarge(tr("more than %1 MiB without the end mark").arg(kMaxListingBytes >> 20).toStdString());
        readListingBlock(block, list, kMaxListingEntries + 1);
        if (list.size() > kMaxListingEntries)
            throw ListingTooLarge(tr("more than %1 entries").arg(kMaxListingEntries).toStdString());
    }
    stream = kNoStream;
}

void MftpFeature::requestFilelist(const QString& path) {
    addTask([this, path](Task::YieldType& yield) -> TaskCoroutine {
        QString failure;
        int stream = kNoStream;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            LOG(INFO) << "MFTP: Requesting filelist: " << path.toStdString() << ", try number: " << attempt;
            QList<FilesystemEntry> list;
            try {
                co_await fetchListing(yield, path, list, stream);
            } catch (const ListingTooLarge& e) {
                LOG(WARNING) << "MFTP filelist of " << path.toStdString() << " given up: " << e.what();
                failure = tr("listing stopped: %1").arg(QString::fromUtf8(e.what()));
                break;
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "MFTP filelist request error: " << e.what();
                failure = explainFailure(e);
                continue;
            } catch (const std::exception& e) {
                // A request that cannot be made (a path too long for its field): no try would mend
                // it, and the page must still hear that the listing ended.
                LOG(WARNING) << "MFTP filelist request error: " << e.what();
                failure = QString::fromUtf8(e.what());
                break;
            }
            {
                QMutexLocker locker(&listingLock_);
                lastListing_ = list;
            }
            Q_EMIT directoryListing(list);
            Q_EMIT directoryListed(path, list);
            co_return;
        }
        // The recorder stops sending what nobody reads any more.
        if (stream != kNoStream)
            co_await closeStream(yield, stream);
        Q_EMIT directoryListingFailed(path, failure);
    });
}

TaskCoroutine MftpFeature::fetchFile(Task::YieldType& yield, const QString& path, const FileDataSink::Ptr& sink, uint64_t& offset,
                                     uint64_t size, int& stream) {
    if (sink && sink->isCancelled())
        co_return;
    LOG(INFO) << "Requesting file: " << path.toStdString();
    // The request carries both as u32: a recorder file cannot be larger, so past that the
    // recorder sent more than the file holds.
    constexpr uint64_t kWireLimit = std::numeric_limits<uint32_t>::max();
    if (offset > kWireLimit || size > kWireLimit)
        throwError<format_error>(tr("%1: %2 bytes is past what the recorder can send").arg(path).arg(std::max(offset, size)));
    const MmxpPacket request = MmxpPacketFactory().fileRequest(path, static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    const MmxpPacket answer = co_await Task::request(yield, request);
    stream = FileStreamAnswer::read(answer.payload()).stream;
    LOG(INFO) << "Stream id: " << stream;

    // A silent stream is waited for without limit: the recorder may be slow to read its card.
    // Each wait that timed out is a chance to notice that the download was cancelled.
    bool timedOut = false, finished = false;
    while (!finished) {
        if (sink && sink->isCancelled())
            co_return;
        byte_array block;
        co_await Task::waitStream(yield, &timedOut, &finished, stream, &block);
        LOG(DEBUG) << "MFTP: obtained data: " << block.size();
        offset += block.size();
        if (sink) {
            sink->process(block);
            if (finished)
                sink->finish();
        }
    }
    stream = kNoStream;
}

TaskCoroutine MftpFeature::closeStream(Task::YieldType& yield, int stream) {
    try {
        const MmxpPacket request = MmxpPacketFactory().closeStreamRequest(stream);
        co_await Task::request(yield, request);
    } catch (const std::runtime_error& e) {
        LOG(WARNING) << "MFTP: unable to close stream " << stream << ": " << e.what();
    }
}

void MftpFeature::requestFile(const QString& path, const FileDataSink::Ptr& sink, quint64 offset, quint64 size) {
    addTask([path, sink, offset, size](Task::YieldType& yield) -> TaskCoroutine {
        uint64_t reached = offset;
        int stream = kNoStream;
        QString failure;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            try {
                co_await fetchFile(yield, path, sink, reached, size, stream);
                if (!sink || !sink->isCancelled())
                    co_return;
                failure = tr("cancelled");
                break;
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "MFTP file download error: " << e.what();
                failure = tr("recorder error: %1").arg(explainFailure(e));
            } catch (const std::exception& e) {
                // The sink's own kind (a full disk, a file that cannot be made): asking again
                // would not mend it. The sink hears of it below; the task ends normally.
                failure = QString::fromUtf8(e.what());
                break;
            }
        }
        // The recorder stops sending what nobody reads any more.
        if (stream != kNoStream)
            co_await closeStream(yield, stream);
        if (sink) {
            LOG(ERROR) << "MFTP: download of " << path.toStdString() << " failed: " << failure.toStdString();
            sink->abort(failure);
        }
    });
}

void MftpFeature::eraseAll() {
    addRecordedTask("erase of every file", [this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().eraseAllRequest();
        co_await Task::request(yield, request);
        Q_EMIT eraseDone();
    });
}

void MftpFeature::requestFreeSpace() {
    addTask([this](Task::YieldType& yield) -> TaskCoroutine {
        const MmxpPacket request = MmxpPacketFactory().freeSpaceRequest();
        const MmxpPacket answer = co_await Task::request(yield, request);
        Q_EMIT freeSpaceUpdate(FreeSpaceAnswer::read(answer.payload()).freeBytes());
    });
}
