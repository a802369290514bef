#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxpprotocol.h"
#include "simrecordgenerator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The recorder's card: a tree of directories and files held in memory, with a capacity. Paths are
// absolute ("/2026-12-12/file"); "." and ".." parts are resolved and repeated "/" are ignored.
// Thread-safe: the recorder's session writes and lists while tests look at it.
class SimStorage {
public:
    static constexpr uint64_t kBlockSize = mmxp::mftp::kBlockSize;
    static constexpr uint64_t kDefaultCapacity = uint64_t{8} << 30;

    struct Entry {
        std::string name;
        uint64_t size = 0;
        bool isDirectory = false;
        bool hasEvents = false;
    };

    explicit SimStorage(uint64_t capacity = kDefaultCapacity);

    // How a recorder stores its recordings: miniSEED records (the Morvel-8 family), or the
    // Morvel-18's header block followed by blocks of 24-bit samples.
    enum class RecordingFormat { Miniseed, Morvel18 };

    // The card of a recorder that has been recording for two days: the text file "/log", and a
    // directory per day ("2026-12-12", "2026-12-13") of ten-minute recordings, one of them marked
    // as holding events.
    static std::shared_ptr<SimStorage> defaultCard(const SimRecordingConfig& config = {},
                                                   RecordingFormat format = RecordingFormat::Miniseed);
    // A recording as the recorder stores it: a metadata record, then the data records of
    // `seconds` seconds from `startGpsSeconds` on, the open records closed at the end.
    static byte_array recording(const SimRecordingConfig& config, int64_t startGpsSeconds, int seconds);
    // A Morvel-18 recording: a 512-byte header block (magic 0xFADC2563, the start second, sample
    // index 0, the rate), then 512-byte blocks of 170 little-endian 24-bit samples of the first
    // channel's waveform (SimRecordGenerator::sampleValue), the last block filled up with the
    // samples that follow.
    static byte_array morvel18Recording(const SimRecordingConfig& config, int64_t startGpsSeconds, int seconds);
    // A Morvel-18 file's header block: its first sample is sample `sampleIndex` of second
    // `startGpsSeconds`.
    static byte_array morvel18Header(int64_t startGpsSeconds, int sampleIndex, int rate);
    // A Morvel-18 data block: samples `firstSample` to `firstSample` + 169 of the first channel's
    // waveform.
    static byte_array morvel18Block(int64_t firstSample);

    // The path in canonical form: "/" and names joined by single "/". A relative path is taken
    // from `base`.
    static std::string normalize(const std::string& path, const std::string& base = "/");

    // Adds a directory and its missing parents.
    void addDirectory(const std::string& path);
    // Adds or replaces a file; its missing directories are made.
    void addFile(const std::string& path, byte_array contents, bool hasEvents = false);
    // Appends to a file, made (with its directories) when there is none: a recording that grows.
    void appendToFile(const std::string& path, const byte_array& bytes);
    bool isDirectory(const std::string& path) const;
    // The file's bytes, or nothing when there is no such file.
    std::optional<byte_array> file(const std::string& path) const;
    // A damaged card, or one whose large file is kept here only in part: the directory lists the
    // file with `size` bytes whatever it holds.
    void setListedSize(const std::string& path, uint64_t size);
    // The directory's entries as the recorder lists them: "." and ".." first, then the entries by
    // name; nothing when there is no such directory.
    std::optional<std::vector<Entry>> list(const std::string& path) const;
    // The paths of every file, in name order.
    std::vector<std::string> files() const;

    // Empties the card.
    void erase();
    int eraseCount() const;

    uint64_t capacity() const { return capacity_; }
    // Whole free blocks: each file takes whole blocks.
    uint64_t freeBlocks() const;

private:
    struct Node {
        bool isDirectory = false;
        bool hasEvents = false;
        byte_array contents;
        std::optional<uint64_t> listedSize;
    };

    void addDirectoryLocked(const std::string& canonical);

    const uint64_t capacity_;
    mutable std::mutex lock_;
    std::map<std::string, Node> nodes_; // by canonical path; "/" always present
    int erases_ = 0;
};
