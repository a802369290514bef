#pragma once

#include "seedlink/seedlinkpacket.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The file that keeps the server's recent packets across restarts: a header, then a fixed number
// of slots, packet N in slot N modulo their count, so the oldest is overwritten first. Each slot
// carries a checksum: a slot torn by a crash is read as empty. Not thread-safe for writes; reads
// of other slots may run beside a write.
class PacketRing {
public:
    static constexpr size_t kSlotSize = 64 + SeedLinkPacket::kRecordLength;
    static constexpr size_t kHeaderSize = 4096;

    PacketRing(std::string path, uint64_t capacity);
    ~PacketRing();
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;

    // Opens or creates the file and hands every packet it holds to `visit`, in file order. A file
    // made for another number of slots is visited, then emptied for the new one (`wasReset`).
    // False with error() when the file cannot be read or written.
    bool open(const std::function<void(const SeedLinkPacket&)>& visit, bool& wasReset);
    bool write(const SeedLinkPacket& packet);
    // The packet of that number, when its slot still holds it.
    std::optional<SeedLinkPacket> read(uint64_t sequence) const;

    uint64_t capacity() const { return capacity_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    bool writeHeader();
    bool fail(const std::string& what);

    const std::string path_;
    const uint64_t capacity_;
    int fd_ = -1;
    std::string error_;
};
