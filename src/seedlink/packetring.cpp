/*
 * Keeps packets in a file of equal slots, each found by its number modulo the slot count. encode
 * and decode translate between a packet and its slot, and the checksum decides whether a slot
 * counts as filled; readFully and writeFully move the bytes. open() has to succeed before write(),
 * since it sets fd_ and makes the header agree with capacity_. Whatever a crash leaves is judged
 * slot by slot at the next open().
 */
#include "seedlink/packetring.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kFileMagic[8] = {'M', 'V', 'S', 'L', 'R', 'I', 'N', 'G'};
constexpr uint32_t kFileVersion = 1;
constexpr char kSlotMagic[4] = {'M', 'S', 'L', 'P'};
constexpr size_t kSlotHeader = 64;
constexpr size_t kChecksummed = 44; // slot header bytes before the checksum

// Low byte first whatever the machine's own order, so the file layout does not depend on it.
void putLe(std::byte* p, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        p[i] = std::byte((value >> (8 * i)) & 0xff);
}

uint64_t getLe(const std::byte* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= uint64_t(std::to_integer<unsigned>(p[i])) << (8 * i);
    return value;
}

// A code longer than its field is cut, a shorter one padded with spaces, which getCode takes off
// again.
void putCode(std::byte* p, const std::string& code, size_t width) {
    for (size_t i = 0; i < width; ++i)
        p[i] = std::byte(i < code.size() ? code[i] : ' ');
}

std::string getCode(const std::byte* p, size_t width) {
    std::string code(reinterpret_cast<const char*>(p), width);
    while (!code.empty() && code.back() == ' ')
        code.pop_back();
    return code;
}

// FNV-1a over the slot's header fields and record.
uint32_t checksum(const std::byte* slot) {
    uint32_t hash = 2166136261u;
    auto add = [&](const std::byte* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            hash = (hash ^ std::to_integer<uint32_t>(p[i])) * 16777619u;
    };
    // The checksum's own bytes are left out, so the sum is the same before and after it is stored.
    add(slot, kChecksummed);
    add(slot + kSlotHeader, SeedLinkPacket::kRecordLength);
    return hash;
}

void encode(const SeedLinkPacket& packet, std::byte* slot) {
    // The caller's buffer is uninitialized: without this, stray bytes would go into the file and,
    // from the gap after the magic, into the checksum.
    std::memset(slot, 0, kSlotHeader);
    std::memcpy(slot, kSlotMagic, 4);
    putLe(slot + 8, packet.sequence, 8);
    putLe(slot + 16, uint64_t(packet.startNs), 8);
    putLe(slot + 24, uint64_t(packet.endNs), 8);
    putCode(slot + 32, packet.network, 2);
    putCode(slot + 34, packet.station, 5);
    putCode(slot + 39, packet.location, 2);
    putCode(slot + 41, packet.channel, 3);
    std::memcpy(slot + kSlotHeader, packet.record.data(), SeedLinkPacket::kRecordLength);
    // Last, because the sum covers the fields and the record copied above.
    putLe(slot + kChecksummed, checksum(slot), 4);
}

std::optional<SeedLinkPacket> decode(const std::byte* slot) {
    // A slot never written reads as zeros, lacks the magic and so counts as empty.
    if (std::memcmp(slot, kSlotMagic, 4) != 0 || getLe(slot + kChecksummed, 4) != checksum(slot))
        return std::nullopt;
    SeedLinkPacket packet;
    packet.sequence = getLe(slot + 8, 8);
    packet.startNs = int64_t(getLe(slot + 16, 8));
    packet.endNs = int64_t(getLe(slot + 24, 8));
    packet.network = getCode(slot + 32, 2);
    packet.station = getCode(slot + 34, 5);
    packet.location = getCode(slot + 39, 2);
    packet.channel = getCode(slot + 41, 3);
    std::memcpy(packet.record.data(), slot + kSlotHeader, SeedLinkPacket::kRecordLength);
    return packet;
}

// The end of the file is no failure: `got` then stays below `size`, and the caller decides what
// that means.
bool readFully(int fd, std::byte* data, size_t size, off_t offset, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, data + got, size - got, offset + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return true;
}

bool writeFully(int fd, const std::byte* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a failure, as trying again could loop forever.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

PacketRing::PacketRing(std::string path, uint64_t capacity) : path_(std::move(path)), capacity_(capacity) {}

PacketRing::~PacketRing() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Takes the reason from errno, so it has to run before another system call changes that.
bool PacketRing::fail(const std::string& what) {
    error_ = path_ + ": " + what + ": " + std::strerror(errno);
    return false;
}

bool PacketRing::writeHeader() {
    // The whole header block is written, zeros after the fields, so that the slots start at a
    // fixed offset.
    std::vector<std::byte> header(kHeaderSize);
    std::memcpy(header.data(), kFileMagic, 8);
    putLe(header.data() + 8, kFileVersion, 4);
    putLe(header.data() + 16, capacity_, 8);
    if (!writeFully(fd_, header.data(), header.size(), 0))
        return fail("cannot write the header");
    return true;
}

bool PacketRing::open(const std::function<void(const SeedLinkPacket&)>& visit, bool& wasReset) {
    wasReset = false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        return fail("cannot open");
    std::vector<std::byte> header(kHeaderSize);
    size_t got = 0;
    if (!readFully(fd_, header.data(), header.size(), 0, got))
        return fail("cannot read");
    const bool known = got == kHeaderSize && std::memcmp(header.data(), kFileMagic, 8) == 0 &&
                       getLe(header.data() + 8, 4) == kFileVersion;
    if (!known) {
        if (::ftruncate(fd_, 0) != 0)
            return fail("cannot empty");
        // A file just created has no bytes and is not reported as reset; one with a short or
        // foreign header is.
        wasReset = got > 0;
        return writeHeader();
    }
    // The file's own count, not capacity_, tells where its packets lie.
    const uint64_t slots = getLe(header.data() + 16, 8);
    constexpr size_t kChunkSlots = 2048;
    std::vector<std::byte> chunk(kChunkSlots * kSlotSize);
    for (uint64_t first = 0; first < slots; first += kChunkSlots) {
        const size_t count = size_t(std::min<uint64_t>(kChunkSlots, slots - first));
        if (!readFully(fd_, chunk.data(), count * kSlotSize, off_t(kHeaderSize + first * kSlotSize), got))
            return fail("cannot read");
        // A partial slot at the end is passed over, and so is a packet in the wrong place: with
        // 1000 slots, packet 2500 counts in slot 500 and nowhere else.
        for (size_t i = 0; i * kSlotSize + kSlotSize <= got; ++i)
            if (const auto packet = decode(chunk.data() + i * kSlotSize); packet && packet->sequence % slots == first + i)
                visit(*packet);
        // The file reaches no further than the highest slot written, so a short read ends the
        // scan.
        if (got < count * kSlotSize)
            break;
    }
    // Slots cannot stay where they are under another count: packet 2500 is in slot 500 of 1000 but
    // would be looked for in slot 100 of 1200.
    if (slots != capacity_) {
        if (::ftruncate(fd_, 0) != 0)
            return fail("cannot empty");
        wasReset = true;
        return writeHeader();
    }
    return true;
}

bool PacketRing::write(const SeedLinkPacket& packet) {
    std::array<std::byte, kSlotSize> slot;
    encode(packet, slot.data());
    // capacity_ must not be zero here; PacketStore passes at least 1.
    if (!writeFully(fd_, slot.data(), slot.size(), off_t(kHeaderSize + (packet.sequence % capacity_) * kSlotSize)))
        return fail("cannot write");
    return true;
}

std::optional<SeedLinkPacket> PacketRing::read(uint64_t sequence) const {
    std::array<std::byte, kSlotSize> slot;
    size_t got = 0;
    if (fd_ < 0 || !readFully(fd_, slot.data(), slot.size(), off_t(kHeaderSize + (sequence % capacity_) * kSlotSize), got) ||
        got != kSlotSize)
        return std::nullopt;
    auto packet = decode(slot.data());
    // The slot may hold an intact packet from another round of the ring, such as 1500 or 3500 when
    // 2500 is asked for with 1000 slots.
    if (!packet || packet->sequence != sequence)
        return std::nullopt;
    return packet;
}
