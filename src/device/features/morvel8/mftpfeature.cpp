#include "device/features/morvel8/mftpfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <QMutexLocker>
#include <stdexcept>

namespace {

// Names the recorder lists but nobody downloads: "." and ".." and its short system files.
bool isListed(const QString& name) { return name.size() > 3 || name == QLatin1String("log"); }

// The request carries the offset as u32; the count itself is kept wide so that it cannot overflow.
int wireOffset(int64_t offset) { return static_cast<int>(static_cast<uint32_t>(offset)); }

} // namespace

MftpFeature::MftpFeature() { LOG(TRACE) << "MftpFeature created"; }

MftpFeature::~MftpFeature() { LOG(TRACE) << "MftpFeature destroyed"; }

QList<FilesystemEntry> MftpFeature::lastListing() const {
    QMutexLocker locker(&listingLock_);
    return lastListing_;
}

void MftpFeature::readListingBlock(const byte_array& block, QList<FilesystemEntry>& list) {
    if (block.size() < 4)
        return;
    ByteReader reader(block);
    try {
        const uint32_t count = reader.readU32();
        LOG(DEBUG) << "Entries: " << count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t length = reader.readU8();
            const std::string name = reader.readString(length);
            const uint32_t size = reader.readU32();
            const uint32_t flags = reader.readU32();
            LOG(DEBUG) << int{length} << "/" << name << "/" << size << "/" << flags;
            FilesystemEntry entry;
            entry.name = QString::fromStdString(name);
            if (!isListed(entry.name))
                continue;
            entry.size = static_cast<int>(size);
            entry.isDirectory = (flags & mmxp::mftp::kDirectoryFlag) != 0;
            entry.hasEvents = (flags & mmxp::mftp::kEventsFlag) != 0;
            list.append(entry);
        }
    } catch (const StreamEndException&) {
        LOG(WARNING) << "MFTP: Truncated stream";
    }
}

TaskCoroutine MftpFeature::fetchListing(Task::YieldType& yield, const QString& path, QList<FilesystemEntry>& list) {
    const MmxpPacketFactory factory;
    const MmxpPacket open = factory.openDirectoryRequest(path);
    co_await Task::request(yield, open);
    const MmxpPacket request = factory.filelistRequest();
    const MmxpPacket answer = co_await Task::request(yield, request);
    const int stream = FilelistAnswer::read(answer.payload()).stream;
    LOG(DEBUG) << "Stream ID: " << stream;

    list.clear();
    bool timedOut = false, finished = false;
    while (!finished) {
        byte_array block;
        co_await Task::waitStream(yield, &timedOut, &finished, stream, &block);
        if (timedOut)
            throw std::runtime_error("Stream timeout");
        LOG(DEBUG) << "MftpFeature: incoming filelist data: " << block.size();
        readListingBlock(block, list);
    }
}

void MftpFeature::requestFilelist(const QString& path) {
    addTask([this, path](Task::YieldType& yield) -> TaskCoroutine {
        for (int attempt = 0; attempt < kTries; ++attempt) {
            LOG(INFO) << "MFTP: Requesting filelist: " << path.toStdString() << ", try number: " << attempt;
            QList<FilesystemEntry> list;
            try {
                co_await fetchListing(yield, path, list);
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "MFTP filelist request error: " << e.what();
                continue;
            }
            {
                QMutexLocker locker(&listingLock_);
                lastListing_ = list;
            }
            Q_EMIT directoryListing(list);
            co_return;
        }
    });
}

TaskCoroutine MftpFeature::fetchFile(Task::YieldType& yield, const QString& path, const FileDataSink::Ptr& sink, int64_t& offset,
                                     int size) {
    LOG(INFO) << "Requesting file: " << path.toStdString();
    const MmxpPacket request = MmxpPacketFactory().fileRequest(path, wireOffset(offset), size);
    const MmxpPacket answer = co_await Task::request(yield, request);
    const int stream = FileStreamAnswer::read(answer.payload()).stream;
    LOG(INFO) << "Stream id: " << stream;

    // A silent stream is waited for without limit: the recorder may be slow to read its card.
    bool timedOut = false, finished = false;
    while (!finished) {
        byte_array block;
        co_await Task::waitStream(yield, &timedOut, &finished, stream, &block);
        LOG(DEBUG) << "MFTP: obtained data: " << block.size();
        offset += static_cast<int64_t>(block.size());
        if (sink) {
            sink->process(block);
            if (finished)
                sink->finish();
        }
    }
}

void MftpFeature::requestFile(const QString& path, const FileDataSink::Ptr& sink, int offset, int size) {
    addTask([path, sink, offset, size](Task::YieldType& yield) -> TaskCoroutine {
        int64_t reached = offset;
        // Errors of the sink's own kind are not retried: they end the task.
        for (int attempt = 0; attempt < kTries; ++attempt) {
            try {
                co_await fetchFile(yield, path, sink, reached, size);
                co_return;
            } catch (const std::runtime_error& e) {
                LOG(WARNING) << "MFTP file download error: " << e.what();
            }
        }
    });
}

void MftpFeature::eraseAll() {
    addTask([this](Task::YieldType& yield) -> TaskCoroutine {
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
