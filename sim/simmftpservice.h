#pragma once

#include "io/mmxp/mmxppacket.h"
#include "simstorage.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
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

    // A recorder with a damaged directory: `directory` lists this entry too, though there is no
    // such file (names such as "../../x" that no card can hold).
    void addListedEntry(const std::string& directory, SimStorage::Entry entry);
    // A recorder whose listings never end: every listing from now on is `blocks` blocks of
    // kFloodEntriesPerBlock made-up entries, without the end mark. Nothing for normal listings.
    void floodListings(std::optional<size_t> blocks);
    static constexpr size_t kFloodEntriesPerBlock = 1000;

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
    std::vector<std::pair<std::string, SimStorage::Entry>> extraEntries_; // by canonical directory
    std::optional<size_t> floodBlocks_;
};
