#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <cstddef>

// Reads an SDS archive back for the DataLink uplink: which day files each stream has, oldest
// first, and where in a day file the records after a time begin. A day file only grows in time
// and holds whole 512-byte records (a partial last one is being written and is left alone).
class ArchiveDayFiles {
public:
    explicit ArchiveDayFiles(QString root) : root_(std::move(root)) {}

    // Stream ("NET.STA.LOC.CHA") -> its day files relative to the root, by year and day.
    std::map<std::string, std::vector<QString>> list() const;
    // "NET.STA.LOC.CHA" of a day file's name; none when it is no day file's name.
    static std::optional<std::string> streamOf(const QString& dayFile);
    // The byte offset of the first record whose last sample is after `lastSample` (µs since 1970):
    // the file's whole size when there is none.
    uint64_t firstAfter(const QString& dayFile, int64_t lastSample) const;
    // The size of a day file's whole records; 0 when it is gone.
    uint64_t size(const QString& dayFile) const;
    // The whole records of a day file from `offset`, at most `maxBytes`; empty when none, or the
    // file is gone.
    std::vector<std::byte> read(const QString& dayFile, uint64_t offset, size_t maxBytes) const;

    // A record's last sample, microseconds since 1970; none when it is no data record.
    static std::optional<int64_t> lastSampleOf(const std::byte* record);

private:
    QString root_;
};
