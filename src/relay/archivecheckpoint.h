#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>

// A place in a recorder's recording files: the file's path on the recorder and a byte offset in
// it. Files are taken in the order of their paths (the recorders name them by date and time).
struct RecordingPosition {
    QString file;
    uint64_t offset = 0;

    friend bool operator==(const RecordingPosition&, const RecordingPosition&) = default;
    friend bool operator<(const RecordingPosition& a, const RecordingPosition& b) {
        return std::tie(a.file, a.offset) < std::tie(b.file, b.offset);
    }
};

// How far a recorder's data is in the archive: the last block whose records are all in their day
// files (recorders that stream numbered blocks), or the place in its recording files up to which
// every sample is archived (recorders followed through their files), and the size every day file
// open at that moment had then. Anything a day file holds
// beyond its size here was written after the checkpoint and is cut off when the relay starts
// again, so that those blocks are archived exactly once when they are asked for again.
struct ArchiveCheckpoint {
    std::optional<uint32_t> lastBlock;
    // When the last block's first record starts (microseconds since 1970): the recorder's block of
    // that number holds other data once it numbers its blocks anew.
    std::optional<int64_t> lastBlockStart;
    std::optional<RecordingPosition> recording;
    // Day file (relative to the archive's root) -> its size in bytes.
    std::map<QString, uint64_t> dayFiles;

    // Reads `path`; a missing file is an empty checkpoint. Throws std::runtime_error naming the
    // file and the line when the file is not a checkpoint.
    static ArchiveCheckpoint load(const QString& path);
    // Replaces `path` with this checkpoint, durably: the new content is on disk before the name
    // points to it. False with the reason in `error` when it could not be written.
    bool save(const QString& path, QString* error) const;

    friend bool operator==(const ArchiveCheckpoint&, const ArchiveCheckpoint&) = default;
};
