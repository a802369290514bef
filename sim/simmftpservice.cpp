/*
 * Answers file system requests from the card in storage_. A directory is opened first and then
 * listed, as the listing request names no path; file paths are resolved against the same
 * directory. Listings and files are cut into stream packets that follow the answer in one returned
 * vector, the end mark being the last argument of simStreamPacket(). The lock guards the current
 * directory, the request log and the settings that make the recorder misbehave. It is not
 * recursive, so code holding it must not call currentDirectory().
 */
#include "simmftpservice.h"

#include "log.h"
#include "recordermodel.h"
#include "simstreampackets.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>

namespace {

using namespace mmxp::mftp;

// Answers name the stream in byte 1, after the subcode's echo.
MmxpPacket streamAnswer(uint8_t subcode, int stream) {
    return MmxpPacket(mmxp::command::kMftp, ByteWriter().writeU8(subcode).writeU8(static_cast<uint8_t>(stream)).data());
}

// The length comes in one byte, so a path has at most 255 characters.
std::string readPath(ByteReader& reader) {
    const uint8_t length = reader.readU8();
    return reader.readString(length);
}

} // namespace

SimMftpService::SimMftpService(std::shared_ptr<SimStorage> storage) : storage_(std::move(storage)) {}

std::string SimMftpService::currentDirectory() const {
    std::lock_guard lock(lock_);
    return currentDirectory_;
}

std::vector<SimMftpService::FileRequest> SimMftpService::fileRequests() const {
    std::lock_guard lock(lock_);
    return fileRequests_;
}

byte_array SimMftpService::listingBlock(const std::vector<SimStorage::Entry>& entries) {
    ByteWriter writer;
    writer.writeU32(static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        // The length is written as one byte, so a longer name is cut to what that byte can tell;
        // otherwise the reader would lose its place in the block.
        const std::string name = entry.name.substr(0, 255);
        const uint32_t flags = (entry.isDirectory ? kDirectoryFlag : 0u) | (entry.hasEvents ? kEventsFlag : 0u);
        writer.writeU8(static_cast<uint8_t>(name.size()))
            .writeBytes(toByteArray(name))
            .writeU32(static_cast<uint32_t>(std::min<uint64_t>(entry.size, std::numeric_limits<uint32_t>::max())))
            .writeU32(flags);
    }
    return writer.data();
}

std::vector<MmxpPacket> SimMftpService::handle(const MmxpPacket& request) {
    ByteReader reader(request.payload());
    const uint8_t subcode = reader.readU8();
    switch (subcode) {
    case kFilelist:
        return listDirectory(request);
    case kOpenDirectory:
        return openDirectory(request, reader);
    case kFile:
        return sendFile(request, reader);
    case kEraseAll:
        return erase();
    case kFreeSpace:
        return freeSpace();
    default:
        LOG(INFO) << "MFTP: unknown subcode " << int{subcode} << ": NAK";
        return {RecorderModel::nak(request)};
    }
}

std::vector<MmxpPacket> SimMftpService::openDirectory(const MmxpPacket& request, ByteReader& reader) {
    std::lock_guard lock(lock_);
    // Both the path and the directory it starts from are used under one lock, so another
    // connection cannot change the directory in between.
    const std::string path = SimStorage::normalize(readPath(reader), currentDirectory_);
    if (!storage_->isDirectory(path)) {
        LOG(INFO) << "MFTP: no directory " << path << ": NAK";
        return {RecorderModel::nak(request)};
    }
    LOG(INFO) << "MFTP: directory " << path;
    // Set only after the check, so a refused request leaves the current directory as it was.
    currentDirectory_ = path;
    return {MmxpPacket(mmxp::command::kMftp, ByteWriter().writeU8(kOpenDirectory).data())};
}

std::vector<MmxpPacket> SimMftpService::listDirectory(const MmxpPacket& request) {
    // Works on a copy taken under the lock. Another connection may open a different directory
    // meanwhile without mixing two directories in this listing.
    const std::string directory = currentDirectory();
    auto entries = storage_->list(directory);
    // The directory went away (erased) since it was opened.
    if (!entries) {
        LOG(INFO) << "MFTP: no directory " << directory << " to list: NAK";
        return {RecorderModel::nak(request)};
    }
    std::optional<size_t> flood;
    {
        std::lock_guard lock(lock_);
        // Both sides of the comparison are normalised paths, as addListedEntry() and
        // openDirectory() store them that way.
        for (const auto& [where, entry] : extraEntries_)
            if (where == directory)
                entries->push_back(entry);
        flood = floodBlocks_;
    }
    std::vector<MmxpPacket> packets{streamAnswer(kFilelist, kListingStream)};
    if (flood) {
        LOG(INFO) << "MFTP: listing " << directory << " as " << *flood << " blocks without an end mark";
        for (size_t block = 0; block < *flood; ++block) {
            // The running number keeps the names distinct across blocks: entry 5 of block 2 is
            // flood-000002005. The real entries are not sent in this case.
            std::vector<SimStorage::Entry> made(kFloodEntriesPerBlock);
            for (size_t i = 0; i < made.size(); ++i)
                made[i] = {fmt::format("flood-{:09}", block * kFloodEntriesPerBlock + i), 1000, false, false};
            packets.push_back(simStreamPacket(kListingStream, listingBlock(made), false));
        }
        return packets;
    }
    LOG(INFO) << "MFTP: listing " << directory << ", " << entries->size() << " entries";
    // Ten entries make blocks of 4, 4 and 2; the third reaches the end of the list and carries the
    // end mark.
    for (size_t at = 0; at < entries->size(); at += kEntriesPerBlock) {
        const size_t end = std::min(entries->size(), at + kEntriesPerBlock);
        const byte_array block = listingBlock({entries->begin() + static_cast<long>(at), entries->begin() + static_cast<long>(end)});
        packets.push_back(simStreamPacket(kListingStream, block, end == entries->size()));
    }
    return packets;
}

std::vector<MmxpPacket> SimMftpService::sendFile(const MmxpPacket& request, ByteReader& reader) {
    FileRequest asked;
    asked.offset = reader.readU32();
    asked.size = reader.readU32();
    asked.path = readPath(reader);
    std::optional<byte_array> contents;
    {
        std::lock_guard lock(lock_);
        // Logged before the lookup, so requests for files that do not exist are kept too, with the
        // path as the host sent it.
        fileRequests_.push_back(asked);
        contents = storage_->file(SimStorage::normalize(asked.path, currentDirectory_));
        // The limit counts from the start of the file, not from the offset asked for: with a limit
        // of 1000, a request from offset 600 gets 400 bytes. A file shorter than the limit is sent
        // whole.
        if (contents && fileEnd_ && *fileEnd_ < contents->size())
            contents->resize(*fileEnd_);
    }
    if (!contents) {
        LOG(INFO) << "MFTP: no file " << asked.path << ": NAK";
        return {RecorderModel::nak(request)};
    }
    LOG(INFO) << "MFTP: file " << asked.path << " from " << asked.offset << " of " << contents->size() << " bytes";
    // From the offset to the end, whatever size was asked for: the size is the whole file's.
    const size_t from = std::min<size_t>(asked.offset, contents->size());
    const std::span<const std::byte> rest = std::span<const std::byte>(*contents).subspan(from);
    std::vector<MmxpPacket> packets{streamAnswer(kFile, kFileStream)};
    size_t at = 0;
    // Runs at least once, so an empty rest still gives one empty packet with the end mark, and the
    // host learns that the file is over. A rest of 2500 bytes goes out as 1024, 1024 and 452.
    do {
        const size_t length = std::min(kFileBlockSize, rest.size() - at);
        packets.push_back(simStreamPacket(kFileStream, rest.subspan(at, length), at + length == rest.size()));
        at += length;
    } while (at < rest.size());
    return packets;
}

std::vector<MmxpPacket> SimMftpService::erase() {
    // The card is emptied before the directory goes back to the root. A listing that comes in
    // between and finds its directory gone is refused in listDirectory().
    storage_->erase();
    {
        std::lock_guard lock(lock_);
        currentDirectory_ = SimStorage::normalize("/");
    }
    LOG(INFO) << "MFTP: card erased";
    return {MmxpPacket(mmxp::command::kMftp, ByteWriter().writeU8(kEraseAll).data())};
}

std::vector<MmxpPacket> SimMftpService::freeSpace() {
    // The answer has 32 bits for the count, so a larger card reports the highest value instead of
    // wrapping round to a small one.
    const uint64_t blocks = std::min<uint64_t>(storage_->freeBlocks(), std::numeric_limits<uint32_t>::max());
    LOG(INFO) << "MFTP: free space " << blocks << " blocks";
    return {MmxpPacket(mmxp::command::kMftp, ByteWriter().writeU8(0).writeU32(static_cast<uint32_t>(blocks)).data())};
}

void SimMftpService::addListedEntry(const std::string& directory, SimStorage::Entry entry) {
    std::lock_guard lock(lock_);
    // Normalised here so that listDirectory() can compare it with the current directory as plain
    // text.
    extraEntries_.emplace_back(SimStorage::normalize(directory), std::move(entry));
}

void SimMftpService::floodListings(std::optional<size_t> blocks) {
    // A listing copies this setting under the lock, so a change takes effect from the next listing
    // and leaves one being built alone.
    std::lock_guard lock(lock_);
    floodBlocks_ = blocks;
}

void SimMftpService::endFilesAfter(std::optional<size_t> bytes) {
    std::lock_guard lock(lock_);
    fileEnd_ = bytes;
}
