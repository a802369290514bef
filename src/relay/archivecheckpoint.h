#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

// How far a recorder's stream is in the archive: the last block whose records are all in their day
// files, and the size every day file open at that moment had then. Anything a day file holds
// beyond its size here was written after the checkpoint and is cut off when the relay starts
// again, so that those blocks are archived exactly once when they are asked for again.
struct ArchiveCheckpoint {
    std::optional<uint32_t> lastBlock;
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
