/*
 * Keeps the simulated card as one flat map from canonical path to node, and builds the recordings
 * that fill it. Public methods pass each path through normalize, so every spelling of a path
 * reaches the same key, and hold lock_ while they touch nodes_. A file's parent directories are
 * entered in the map before the file itself, and listing a directory means scanning the map for
 * nodes whose parent matches. The static builders need no card: defaultCard calls them for the
 * contents of each recording, stores these with addFile, and adds the matching log last.
 */
#include "simstorage.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace {

// Expects a path from normalize: "/a/b" gives "/a", "/a" gives "/", and "/" gives itself.
std::string parentOf(const std::string& canonical) {
    const size_t slash = canonical.rfind('/');
    return slash == 0 ? "/" : canonical.substr(0, slash);
}

std::string nameOf(const std::string& canonical) { return canonical.substr(canonical.rfind('/') + 1); }

// Rounds up: 0 bytes take no block, 1 byte takes one, and kBlockSize + 1 bytes take two.
uint64_t blocksOf(uint64_t bytes) { return (bytes + SimStorage::kBlockSize - 1) / SimStorage::kBlockSize; }

} // namespace

SimStorage::SimStorage(uint64_t capacity) : capacity_(capacity) { nodes_["/"] = Node{true, false, {}}; }

// Collects the parts on a stack, so that ".." removes the name before it; at the root it has
// nothing to remove and is ignored. For example "../b//./c" with base "/a" starts from [a], drops
// it, then adds b and c, which gives "/b/c".
std::string SimStorage::normalize(const std::string& path, const std::string& base) {
    std::vector<std::string> parts;
    auto take = [&parts](const std::string& text) {
        size_t at = 0;
        // With <= an empty text, or one ending in "/", yields a last empty part, which is dropped
        // below.
        while (at <= text.size()) {
            size_t end = text.find('/', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string part = text.substr(at, end - at);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = end + 1;
        }
    };
    if (path.empty() || path.front() != '/')
        take(base);
    take(path);
    std::string canonical;
    for (const auto& part : parts)
        canonical += "/" + part;
    return canonical.empty() ? "/" : canonical;
}

// The caller must hold lock_, which is not recursive. Works upwards first and stops at "/", so the
// parents exist before the directory does; for one already there this changes nothing.
void SimStorage::addDirectoryLocked(const std::string& canonical) {
    if (canonical != "/")
        addDirectoryLocked(parentOf(canonical));
    nodes_[canonical].isDirectory = true;
}

void SimStorage::addDirectory(const std::string& path) {
    std::lock_guard lock(lock_);
    addDirectoryLocked(normalize(path));
}

void SimStorage::addFile(const std::string& path, byte_array contents, bool hasEvents) {
    const std::string canonical = normalize(path);
    std::lock_guard lock(lock_);
    addDirectoryLocked(parentOf(canonical));
    // Assigning a whole new node also drops a listed size set earlier for this path.
    nodes_[canonical] = Node{false, hasEvents, std::move(contents)};
}

void SimStorage::appendToFile(const std::string& path, const byte_array& bytes) {
    const std::string canonical = normalize(path);
    std::lock_guard lock(lock_);
    addDirectoryLocked(parentOf(canonical));
    // operator[] makes an empty file node when there is none; an existing one keeps its event mark
    // and listed size.
    byte_array& contents = nodes_[canonical].contents;
    contents.insert(contents.end(), bytes.begin(), bytes.end());
}

bool SimStorage::isDirectory(const std::string& path) const {
    std::lock_guard lock(lock_);
    const auto it = nodes_.find(normalize(path));
    return it != nodes_.end() && it->second.isDirectory;
}

std::optional<byte_array> SimStorage::file(const std::string& path) const {
    std::lock_guard lock(lock_);
    const auto it = nodes_.find(normalize(path));
    if (it == nodes_.end() || it->second.isDirectory)
        return std::nullopt;
    // A copy made under the lock, so the caller's bytes do not change when the file grows later.
    return it->second.contents;
}

std::optional<std::vector<SimStorage::Entry>> SimStorage::list(const std::string& path) const {
    const std::string canonical = normalize(path);
    std::lock_guard lock(lock_);
    const auto it = nodes_.find(canonical);
    if (it == nodes_.end() || !it->second.isDirectory)
        return std::nullopt;
    std::vector<Entry> entries{{".", 0, true, false}, {"..", 0, true, false}};
    // Takes direct children only: for "/" the node "/a" matches and "/a/b" does not. "/" is its
    // own parent and must be left out by name. Siblings share the same prefix, so the map's path
    // order is also their name order.
    for (const auto& [nodePath, node] : nodes_)
        if (nodePath != "/" && parentOf(nodePath) == canonical)
            entries.push_back({nameOf(nodePath), node.listedSize.value_or(node.contents.size()), node.isDirectory, node.hasEvents});
    return entries;
}

// Changes only what list() reports: file() and freeBlocks() go by the real contents. An unknown
// path is ignored.
void SimStorage::setListedSize(const std::string& path, uint64_t size) {
    std::lock_guard lock(lock_);
    const auto it = nodes_.find(normalize(path));
    if (it != nodes_.end())
        it->second.listedSize = size;
}

std::vector<std::string> SimStorage::files() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> paths;
    for (const auto& [path, node] : nodes_)
        if (!node.isDirectory)
            paths.push_back(path);
    return paths;
}

void SimStorage::erase() {
    std::lock_guard lock(lock_);
    nodes_.clear();
    // The root comes back under the same lock, so no other thread finds the card without "/".
    nodes_["/"] = Node{true, false, {}};
    ++erases_;
}

int SimStorage::eraseCount() const {
    std::lock_guard lock(lock_);
    return erases_;
}

uint64_t SimStorage::freeBlocks() const {
    std::lock_guard lock(lock_);
    uint64_t used = 0;
    for (const auto& [path, node] : nodes_)
        used += blocksOf(node.contents.size());
    const uint64_t total = capacity_ / kBlockSize;
    // Writes are not checked against the capacity, so used can exceed total; the unsigned
    // difference would then wrap to a huge number.
    return used >= total ? 0 : total - used;
}

byte_array SimStorage::recording(const SimRecordingConfig& config, int64_t startGpsSeconds, int seconds) {
    SimRecordGenerator generator(config, startGpsSeconds);
    byte_array out = generator.metadataRecord(startGpsSeconds);
    auto append = [&out](const std::vector<byte_array>& records) {
        for (const auto& record : records)
            out.insert(out.end(), record.begin(), record.end());
    };
    // advanceTo must come before finish, which yields the records still open at the end of the
    // time span.
    append(generator.advanceTo(startGpsSeconds + seconds));
    append(generator.finish());
    return out;
}

namespace {
constexpr size_t kMorvel18BlockSize = 512;
// 170 samples of 3 bytes are 510 bytes, the most whole samples that fit in 512.
constexpr int kMorvel18SamplesPerBlock = 170;
} // namespace

byte_array SimStorage::morvel18Header(int64_t startGpsSeconds, int sampleIndex, int rate) {
    ByteWriter header;
    header.writeU32(0xFADC2563)
        .writeU32(static_cast<uint32_t>(startGpsSeconds))
        .writeU32(static_cast<uint32_t>(sampleIndex))
        .writeU32(static_cast<uint32_t>(rate));
    byte_array out = header.data();
    // The four fields take 16 bytes; resize fills the rest with zeros.
    out.resize(kMorvel18BlockSize);
    return out;
}

byte_array SimStorage::morvel18Block(int64_t firstSample) {
    ByteWriter block;
    for (int i = 0; i < kMorvel18SamplesPerBlock; ++i) {
        // Keeps the low 24 bits in two's complement, so a sample of -2 is stored as FE FF FF.
        const auto raw = static_cast<uint32_t>(SimRecordGenerator::sampleValue(0, firstSample + i)) & 0xFFFFFF;
        block.writeU8(raw & 0xFF).writeU8(raw >> 8 & 0xFF).writeU8(raw >> 16 & 0xFF);
    }
    byte_array bytes = block.data();
    // Two zero bytes bring the 510 bytes of samples up to the block size.
    bytes.resize(kMorvel18BlockSize);
    return bytes;
}

byte_array SimStorage::morvel18Recording(const SimRecordingConfig& config, int64_t startGpsSeconds, int seconds) {
    byte_array out = morvel18Header(startGpsSeconds, 0, config.rate);
    // Widened before multiplying, so that a long recording does not overflow int. Two seconds at
    // 100 Hz are 200 samples: blocks start at 0 and 170, and the second runs on to sample 339.
    const int64_t samples = int64_t{seconds} * config.rate;
    for (int64_t first = 0; first < samples; first += kMorvel18SamplesPerBlock) {
        const byte_array block = morvel18Block(first);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

std::shared_ptr<SimStorage> SimStorage::defaultCard(const SimRecordingConfig& config, RecordingFormat format) {
    using namespace std::chrono;
    // Recorders count from 1980-01-06, without leap seconds.
    constexpr int64_t kGpsEpochOffset = 315964800;
    constexpr int kFileSeconds = 600;
    struct Recording {
        year_month_day day;
        int hour, minute;
        bool events;
    };
    const Recording recordings[] = {
        {2026y / December / 12, 10, 0, false},
        {2026y / December / 12, 10, 10, true},
        {2026y / December / 13, 8, 0, false},
    };

    auto card = std::make_shared<SimStorage>();
    std::string log;
    for (const auto& r : recordings) {
        // The date and time are taken as UTC. 2026-12-12 10:00 is 1797069600 in Unix time, and
        // 1481104800 once the offset is subtracted.
        const int64_t unixStart = duration_cast<seconds>(sys_days(r.day).time_since_epoch()).count() + r.hour * 3600 + r.minute * 60;
        const std::string date = fmt::format("{:04}-{:02}-{:02}", int(r.day.year()), unsigned(r.day.month()), unsigned(r.day.day()));
        const std::string name = fmt::format("{:04}{:02}{:02}_{:02}{:02}00.mseed", int(r.day.year()), unsigned(r.day.month()),
                                             unsigned(r.day.day()), r.hour, r.minute);
        const int64_t gpsStart = unixStart - kGpsEpochOffset;
        // addFile makes the day's directory, which the two recordings of 2026-12-12 share.
        card->addFile("/" + date + "/" + name,
                      format == RecordingFormat::Morvel18 ? morvel18Recording(config, gpsStart, kFileSeconds)
                                                          : recording(config, gpsStart, kFileSeconds),
                      r.events);
        log += fmt::format("{} {:02}:{:02}:00 Recording started: {}, {} channels at {} Hz\n", date, r.hour, r.minute, name,
                           format == RecordingFormat::Morvel18 ? size_t{1} : config.channels.size(), config.rate);
        // The recording of 10:10 gets its event line at 10:13:41, inside its ten minutes.
        if (r.events)
            log += fmt::format("{} {:02}:{:02}:41 Event detected\n", date, r.hour, r.minute + 3);
        log += fmt::format("{} {:02}:{:02}:00 Recording closed: {}\n", date, r.hour, r.minute + kFileSeconds / 60, name);
    }
    card->addFile("/log", toByteArray(log));
    return card;
}
