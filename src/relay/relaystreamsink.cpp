/*
 * Passes a recorder's numbered blocks to the station's archiver and turns a refusal into an
 * archive_error that ends the stream. One mutex guards the archiver, the failure text and the
 * renumbering flag, so other threads can ask for progress while blocks arrive.
 */
#include "relay/relaystreamsink.h"

#include "common/errors.h"
#include "log.h"

#include <utility>

// The listener keeps `this`, so the archiver must not archive once the sink is gone. `onward` runs
// under the mutex and must not call back into the sink, which would deadlock.
RelayStreamSink::RelayStreamSink(std::shared_ptr<StationArchiver> archiver, ArchivedRecordListener onward)
    : archiver_(std::move(archiver)) {
    // Called inside archiveBlock, with lock_ held.
    archiver_->setListener([this, onward = std::move(onward)](const MiniseedRecordHeader& header, std::span<const std::byte> record) {
        dataEnd_ = header.end();
        if (onward)
            onward(header, record);
    });
}

void RelayStreamSink::process(const byte_array&) {
    // Without its number a block cannot be archived exactly once.
    throwError<archive_error>("The relay streams in block mode only");
}

void RelayStreamSink::processNumbered(uint32_t sqnum, const byte_array& bytes) {
    std::lock_guard lock(lock_);
    // Asked before archiveBlock, which would skip a block of the last number as already archived
    // and lose the new data.
    if (archiver_->numberedAnew(sqnum, bytes)) {
        // Every block of the new numbering is the recorder's since then: the follower asks from its first.
        numberedAnew_ = true;
        failure_ = QStringLiteral("block %1 holds other data than the archive's block %1: the recorder numbered its "
                                  "blocks anew")
                       .arg(sqnum);
        if (!archiver_->renumber(std::nullopt))
            failure_ = archiver_->error();
        throwError<archive_error>(failure_);
    }
    if (!archiver_->archiveBlock(sqnum, bytes)) {
        failure_ = archiver_->error();
        throwError<archive_error>(failure_);
    }
    failure_.clear();
}

void RelayStreamSink::numberingRestarted(uint32_t current) {
    std::lock_guard lock(lock_);
    // The current block is still to be archived: with current 5 the archive goes on after 4, and
    // with 0 after none.
    if (!archiver_->renumber(current > 0 ? std::optional<uint32_t>(current - 1) : std::nullopt)) {
        failure_ = archiver_->error();
        throwError<archive_error>(failure_);
    }
}

bool RelayStreamSink::takeNumberedAnew() {
    std::lock_guard lock(lock_);
    return std::exchange(numberedAnew_, false);
}

QString RelayStreamSink::failure() const {
    std::lock_guard lock(lock_);
    return failure_;
}

RelayStreamSink::Progress RelayStreamSink::progress() const {
    std::lock_guard lock(lock_);
    return {archiver_->counters(), archiver_->lastArchivedBlock(), archiver_->lastArchivedRecording(), dataEnd_};
}
