#pragma once

#include "io/mmxp/mmxppacket.h"
#include "simstorage.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The recorder's side of the file system requests (command 6): directory listings and files come
// back as stream packets after the answer, free space in 512-byte blocks, and erasing the card.
// Unknown paths and subcodes are refused. The current directory belongs to the recorder, so every
// connection to it shares it.
class SimMftpService {
public:
    static constexpr int kListingStream = 2;
    static constexpr int kFileStream = 3;
    // Listing entries per stream packet, and file bytes per stream packet.
    static constexpr size_t kEntriesPerBlock = 4;
    static constexpr size_t kFileBlockSize = 1024;

    struct FileRequest {
        std::string path;
        uint32_t offset = 0;
        uint32_t size = 0;
        bool operator==(const FileRequest&) const = default;
    };

    explicit SimMftpService(std::shared_ptr<SimStorage> storage);

    std::vector<MmxpPacket> handle(const MmxpPacket& request);

    std::string currentDirectory() const;
    // Every file request received, in order.
    std::vector<FileRequest> fileRequests() const;
    // A recorder whose card reads fail: every file sent from now on ends (with its end mark)
    // after this many bytes of the file; nothing for whole files again.
    void endFilesAfter(std::optional<size_t> bytes);

    // One listing block: u32 count, then per entry u8 name length, the name, u32 size, u32 flags.
    static byte_array listingBlock(const std::vector<SimStorage::Entry>& entries);

private:
    std::vector<MmxpPacket> openDirectory(const MmxpPacket& request, ByteReader& reader);
    std::vector<MmxpPacket> listDirectory(const MmxpPacket& request);
    std::vector<MmxpPacket> sendFile(const MmxpPacket& request, ByteReader& reader);
    std::vector<MmxpPacket> erase();
    std::vector<MmxpPacket> freeSpace();

    std::shared_ptr<SimStorage> storage_;
    mutable std::mutex lock_;
    std::string currentDirectory_ = "/";
    std::vector<FileRequest> fileRequests_;
    std::optional<size_t> fileEnd_;
};
