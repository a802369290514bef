/*
 * Checks a memory card held in memory and the service that lists, sends and erases its files.
 * Requests pass through the wire format before they reach the service, which replies with an
 * answer packet and, for files and listings, stream packets after it. blockOf() takes these apart,
 * and the tests join their data again. The service remembers the opened directory between
 * requests, so relative paths depend on what was asked before.
 */
#include "io/mmxp/mmxppacketfactory.h"
#include "io/mmxp/mmxpparser.h"
#include "simmftpservice.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    std::string path, base, expected;
};

TEST(SimStorage, PathsAreResolvedWithinTheCard) {
    // An absolute path ignores the base and a relative one is appended to it. In "/a/./b/../c/"
    // the dot is dropped, ".." takes away b, and the closing slash goes, which leaves "/a/c".
    const PathCase cases[] = {
        {"/", "/", "/"},
        {"", "/d", "/d"},
        {"//2026-12-12//rec.mseed", "/", "/2026-12-12/rec.mseed"},
        {"rec.mseed", "/2026-12-12", "/2026-12-12/rec.mseed"},
        {"/a/./b/../c/", "/", "/a/c"},
        // Nothing leads above the card's root.
        {"../../..", "/a", "/"},
        {"/../x", "/a", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SimStorage::normalize(c.path, c.base), c.expected) << c.path << " from " << c.base;
}

struct StreamBlock {
    int stream, op;
    byte_array data;
};

// Stream packets as the client's reactor reads them: stream, operation, data from byte 3.
StreamBlock blockOf(const MmxpPacket& packet) {
    EXPECT_EQ(packet.type(), 0x3D);
    const auto& p = packet.payload();
    return {std::to_integer<int>(p.at(0)), std::to_integer<int>(p.at(1)), byte_array(p.begin() + 3, p.end())};
}

class SimMftp : public ::testing::Test {
protected:
    SimMftp() {
        // The pattern repeats every 253 bytes, so data that is shifted or out of order shows: byte
        // 512, for example, has the value 6 and not 0.
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = std::byte(i % 253);
        storage->addFile("/2026-12-12/rec.mseed", file, true);
        storage->addFile("/log", toByteArray("started\n"));
    }

    // The packets answering a request as it arrives over the wire (payload padded).
    std::vector<MmxpPacket> ask(const MmxpPacket& request) {
        // Serializing pads the payload, so the service has to cope with bytes after the end of a
        // request that the factory's packet does not have.
        MmxpParser parser;
        parser.feed(request.serialize());
        return service.handle(parser.frontPacket());
    }

    // The file's bytes as the stream delivers them, checking the stream's form on the way.
    byte_array streamedFile(const std::vector<MmxpPacket>& packets) {
        // Even when no data is left there must be a stream packet after the answer, because the
        // end mark, operation 4, comes on the last one. The packets before it carry operation 1.
        EXPECT_GE(packets.size(), 2u);
        EXPECT_EQ(packets[0].type(), mmxp::command::kMftp);
        EXPECT_EQ(std::to_integer<int>(packets[0].payload().at(1)), SimMftpService::kFileStream);
        byte_array data;
        for (size_t i = 1; i < packets.size(); ++i) {
            const StreamBlock block = blockOf(packets[i]);
            EXPECT_EQ(block.stream, SimMftpService::kFileStream);
            EXPECT_EQ(block.op, i + 1 == packets.size() ? 4 : 1);
            EXPECT_LE(block.data.size(), SimMftpService::kFileBlockSize);
            data.insert(data.end(), block.data.begin(), block.data.end());
        }
        return data;
    }

    byte_array file = byte_array(2500);
    // The capacity of 20 blocks is what the free space test counts from. The service below is
    // built from this pointer, so the storage has to be declared first.
    std::shared_ptr<SimStorage> storage = std::make_shared<SimStorage>(20 * SimStorage::kBlockSize);
    SimMftpService service{storage};
    MmxpPacketFactory factory;
};

TEST_F(SimMftp, FileIsSentFromTheAskedOffsetToItsEnd) {
    for (int offset : {0, 1000, 2499, 2500, 4000}) {
        SCOPED_TRACE(offset);
        const byte_array sent = streamedFile(ask(factory.fileRequest("/2026-12-12/rec.mseed", offset, 2500)));
        // Offsets at or past the end give an empty file and no refusal: 4000 is limited to 2500,
        // which leaves nothing to compare.
        EXPECT_EQ(sent, byte_array(file.begin() + std::min(offset, 2500), file.end()));
    }
    // Relative to the opened directory.
    ASSERT_EQ(ask(factory.openDirectoryRequest("/2026-12-12")).front().type(), mmxp::command::kMftp);
    EXPECT_EQ(streamedFile(ask(factory.fileRequest("rec.mseed", 0, 2500))), file);
    // Five offsets and the relative request make 6; opening the directory does not count. Entry 1
    // is the second offset, 1000, and holds the full path.
    EXPECT_EQ(service.fileRequests().size(), 6u);
    EXPECT_EQ(service.fileRequests()[1], (SimMftpService::FileRequest{"/2026-12-12/rec.mseed", 1000, 2500}));
}

// Covers a missing file, a directory asked for as a file, a file opened as a directory, a missing
// directory and an unknown subcode. A refused open leaves the current directory as it was.
TEST_F(SimMftp, UnknownPathsAndSubcodesAreRefused) {
    const MmxpPacket refused(mmxp::command::kMftp | mmxp::kNakBit, {});
    EXPECT_EQ(ask(factory.fileRequest("/2026-12-12/none.mseed", 0, 1)), std::vector{refused});
    EXPECT_EQ(ask(factory.fileRequest("/2026-12-12", 0, 1)), std::vector{refused});
    EXPECT_EQ(ask(factory.openDirectoryRequest("/log")), std::vector{refused});
    EXPECT_EQ(ask(factory.openDirectoryRequest("/2027-01-01")), std::vector{refused});
    EXPECT_EQ(service.currentDirectory(), "/");
    EXPECT_EQ(ask(MmxpPacket(mmxp::command::kMftp, byte_array{std::byte{9}})), std::vector{refused});
}

TEST_F(SimMftp, ListingComesInBlocksWithTheEndMarkOnTheLast) {
    // With ".", ".." and rec.mseed these five files make 8 entries, which fill two blocks of 4.
    for (int i = 0; i < 5; ++i)
        storage->addFile("/2026-12-12/more-" + std::to_string(i), byte_array(10));
    ask(factory.openDirectoryRequest("2026-12-12"));
    const auto packets = ask(factory.filelistRequest());
    ASSERT_EQ(packets.size(), 3u); // the answer, then 8 entries in blocks of 4
    EXPECT_EQ(std::to_integer<int>(packets[0].payload().at(1)), SimMftpService::kListingStream);
    std::vector<std::string> names;
    for (size_t i = 1; i < packets.size(); ++i) {
        const StreamBlock block = blockOf(packets[i]);
        EXPECT_EQ(block.stream, SimMftpService::kListingStream);
        EXPECT_EQ(block.op, i + 1 == packets.size() ? 4 : 1);
        ByteReader reader(block.data);
        // Each block starts with its own entry count. An entry is a length byte, the name, then
        // size and flags of 32 bits each, and nothing may follow the last entry.
        const uint32_t count = reader.readU32();
        for (uint32_t n = 0; n < count; ++n) {
            names.push_back(reader.readString(reader.readU8()));
            const uint32_t size = reader.readU32();
            const uint32_t flags = reader.readU32();
            if (names.back() == "rec.mseed") {
                EXPECT_EQ(std::make_pair(size, flags), std::make_pair(2500u, 2u));
            }
            if (names.back() == "..") {
                EXPECT_EQ(flags, 1u);
            }
        }
        EXPECT_TRUE(reader.atEnd());
    }
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "more-0", "more-1", "more-2", "more-3", "more-4", "rec.mseed"}));
}

TEST_F(SimMftp, EraseEmptiesTheCardAndFreesItsBlocks) {
    // The free block count follows one leading byte of the answer. It is asked for anew at each
    // call, so it shows the card's present state.
    auto freeBlocks = [&] {
        ByteReader reader(ask(factory.freeSpaceRequest()).front().payload());
        reader.skip(1);
        return reader.readU32();
    };
    // 2500 bytes take 5 blocks, the log one.
    EXPECT_EQ(freeBlocks(), 14u);
    ask(factory.openDirectoryRequest("/2026-12-12"));
    ASSERT_EQ(ask(factory.eraseAllRequest()).front().type(), mmxp::command::kMftp);
    EXPECT_EQ(storage->eraseCount(), 1);
    EXPECT_TRUE(storage->files().empty());
    // The opened directory went with the files, so the service has to be back at the root.
    EXPECT_EQ(service.currentDirectory(), "/");
    EXPECT_EQ(freeBlocks(), 20u);
}

} // namespace
