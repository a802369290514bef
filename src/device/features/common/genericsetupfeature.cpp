#include "device/features/common/genericsetupfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

// The block carries passwords: records give offsets and lengths, never content.

namespace {
// Lets the recorder settle after a read before the next task on the line.
constexpr std::chrono::milliseconds kPauseAfterRead{1000};
} // namespace

GenericSetupFeature::GenericSetupFeature(std::string implementationName) : implementationName_(std::move(implementationName)) {
    LOG(TRACE) << "GenericSetupFeature created: " << implementationName_;
}

GenericSetupFeature::~GenericSetupFeature() { LOG(TRACE) << "GenericSetupFeature destroyed: " << implementationName_; }

void GenericSetupFeature::readSettings() {
    readTask([this] { Q_EMIT settingsUpdated(); }, [this](const QString& reason) { Q_EMIT settingsReadFailed(reason); });
}

void GenericSetupFeature::writeSettings() {
    writeTask([this] { Q_EMIT settingsUploaded(); }, [this](const QString& reason) { Q_EMIT settingsWriteFailed(reason); });
}

TaskTypeId GenericSetupFeature::readSettingsFor(quint64 token) {
    return readTask([this, token] { Q_EMIT settingsReadFor(token); },
             [this, token](const QString& reason) { Q_EMIT settingsReadForFailed(token, reason); });
}

TaskTypeId GenericSetupFeature::writeSettingsFor(quint64 token) {
    return writeTask([this, token] { Q_EMIT settingsWrittenFor(token); },
              [this, token](const QString& reason) { Q_EMIT settingsWriteForFailed(token, reason); });
}

TaskTypeId GenericSetupFeature::readTask(std::function<void()> done, FailureReport failed) {
    return addTask([this, done = std::move(done)](Task::YieldType& yield) -> TaskCoroutine {
        byte_array block;
        co_await readBlock(yield, block);
        LOG(DEBUG) << "Settings read: " << block.size() << " bytes";
        parseSettings(block);
        done();
        // The read has succeeded: a line lost during the pause is not its failure.
        try {
            co_await Task::wait(yield, kPauseAfterRead);
        } catch (const Task::transport_error&) {
        }
    }, std::move(failed));
}

TaskTypeId GenericSetupFeature::writeTask(std::function<void()> done, FailureReport failed) {
    return addTask([this, done = std::move(done)](Task::YieldType& yield) -> TaskCoroutine {
        const byte_array block = makeSettings();
        co_await writeBlock(yield, block);
        LOG(DEBUG) << "Settings written: " << block.size() << " bytes";
        done();
    }, std::move(failed));
}

// The recorder answers each piece with up to the asked length; an empty answer ends the block.
TaskCoroutine GenericSetupFeature::readBlock(Task::YieldType& yield, byte_array& block) {
    const MmxpPacketFactory factory;
    for (;;) {
        const MmxpPacket request = factory.readSettingsRequest(static_cast<int>(block.size()), kPieceLength);
        const MmxpPacket answer = co_await Task::request(yield, request);
        const byte_array& piece = answer.payload();
        if (piece.empty())
            co_return;
        LOG(DEBUG) << "Settings piece at " << block.size() << ": " << piece.size() << " bytes";
        block.insert(block.end(), piece.begin(), piece.end());
        if (block.size() > kMaximumBlockSize)
            throw std::runtime_error("Settings block larger than 1048576 bytes");
    }
}

// Pieces first, then the commit that makes the recorder take the block; an empty block still
// travels as one empty piece.
TaskCoroutine GenericSetupFeature::writeBlock(Task::YieldType& yield, const byte_array& block) {
    const MmxpPacketFactory factory;
    size_t offset = 0;
    do {
        const size_t end = std::min(block.size(), offset + kPieceLength);
        const byte_array piece(block.begin() + static_cast<long>(offset), block.begin() + static_cast<long>(end));
        const MmxpPacket request = factory.writeSettingsRequest(static_cast<int>(offset), piece);
        co_await Task::request(yield, request);
        offset = end;
    } while (offset < block.size());
    const MmxpPacket commit = factory.commitSettingsRequest(static_cast<int>(block.size()));
    co_await Task::request(yield, commit);
}
