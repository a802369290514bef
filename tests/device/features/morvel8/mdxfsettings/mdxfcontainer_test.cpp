/*
 * Checks the MDXF container format from both sides: MdxfBuilder against literal bytes, MdxfParser
 * against assembled and damaged input, and both together in a round trip. A chunk is a 12-byte
 * header (id, little-endian length, checksum, version, two zero bytes) followed by its data, and
 * four zero bytes end the container. The parser table shows which damage costs one chunk, which
 * ends parsing and which rejects the whole input.
 */
#include "device/features/morvel8/mdxfsettings/mdxfbuilder.h"
#include "device/features/morvel8/mdxfsettings/mdxfparser.h"
#include "mdxftestbytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(MdxfChunkId, FourCharactersInWireOrder) {
    // The first character is the lowest byte: C, H, A, N are 43 48 41 4E, read as 0x4E414843.
    EXPECT_EQ(mdxfChunkId("CHAN"), 0x4E414843u);
    EXPECT_EQ(mdxfChunkId("VERS"), 0x53524556u);
    EXPECT_EQ(mdxfChunkIdText(0x4E414843u), "CHAN");
    // In wire order the bytes are 0D 42 41 0A; the two unprintable ones become question marks.
    EXPECT_EQ(mdxfChunkIdText(0x0A41420Du), "?BA?");
}

TEST(MdxfBuilder, EmptyContainerIsTheVersionChunkAndTheEndMarker) {
    EXPECT_EQ(MdxfBuilder().build(), bytesOf({0x56, 0x45, 0x52, 0x53, 4, 0, 0, 0, 0x01, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(MdxfBuilder, WritesChunksInOrderWithChecksums) {
    MdxfBuilder builder;
    // The checksum is the sum of the data bytes modulo 256: FF + 02 = 0x101, stored as 01. The
    // version is not included, so the empty chunk below has checksum 0 despite its version 8.
    builder.addChunk(MdxfChunk(mdxfChunkId("ABCD"), 7, bytesOf({0xFF, 0x02, 0x00, 0x00})));
    builder.addChunk(MdxfChunk(mdxfChunkId("ABCD"), 8, {}));
    builder.addChunk(MdxfChunk(mdxfChunkId("WXYZ"), 255, bytesOf({1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(builder.build(),
              cat({versionChunk(), bytesOf({'A', 'B', 'C', 'D', 4, 0, 0, 0, 0x01, 7, 0, 0, 0xFF, 2, 0, 0}),
                   bytesOf({'A', 'B', 'C', 'D', 0, 0, 0, 0, 0x00, 8, 0, 0}),
                   bytesOf({'W', 'X', 'Y', 'Z', 8, 0, 0, 0, 36, 255, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}), endMarker()}));
}

TEST(MdxfContainer, BuiltChunksParseBackInOrder) {
    const std::vector<MdxfChunk> chunks = {
        MdxfChunk(mdxfChunkId("CHAN"), 0, le32(0)),
        MdxfChunk(mdxfChunkId("CHAN"), 0, le32(1)),
        MdxfChunk(mdxfChunkId("CORD"), 2, zeros(16)),
        MdxfChunk(mdxfChunkId("CORD"), 3, cat({le32(0xFFFFFFFF), zeros(20)})),
        // Not a multiple of four: the parser must find the next header right after the data.
        MdxfChunk(mdxfChunkId("ODD1"), 1, bytesOf({9, 9, 9})),
        MdxfChunk(mdxfChunkId("LAST"), 0, {}),
    };
    MdxfBuilder builder;
    for (const auto& chunk : chunks)
        builder.addChunk(chunk);

    MdxfParser parser;
    ASSERT_EQ(parser.parse(builder.build(), true), MdxfParser::Parsed);
    // The version chunk that build() adds is consumed by the parser when required, so the count
    // matches the chunks added.
    ASSERT_EQ(parser.chunkCount(), static_cast<int>(chunks.size()));
    for (int i = 0; i < parser.chunkCount(); ++i)
        EXPECT_EQ(parser.chunk(i), chunks[static_cast<size_t>(i)]) << i;

    EXPECT_EQ(parser.findChunk(mdxfChunkId("CHAN"), 1), chunks[1]);
    // The second argument is the occurrence among chunks with this id, counted from 0, not the
    // version. An id that does not occur yields a default chunk.
    EXPECT_EQ(parser.findChunk(mdxfChunkId("CORD"), 0).version(), 2);
    EXPECT_EQ(parser.findChunk(mdxfChunkId("CORD"), 1).version(), 3);
    EXPECT_TRUE(parser.findChunk(mdxfChunkId("LAST"), 1).isEmpty());
    EXPECT_EQ(parser.findChunk(mdxfChunkId("NONE")), MdxfChunk());
}

struct ParseCase {
    // Also becomes the suffix of the test name, so it must be unique and consist of letters and
    // digits.
    std::string name;
    byte_array data;
    bool requireVersionChunk;
    MdxfParser::ParseResult result;
    std::vector<std::string> ids;  // accepted chunks, in order
};

// Found by GoogleTest through its name and signature; it prints the case's name instead of a dump
// of its fields.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

const byte_array kA = chunkBytes("AAAA", 0, le32(0x01020304));
const byte_array kB = chunkBytes("BBBB", 1, bytesOf({0xF0, 0xF0, 0xF0, 0xF0}));
const byte_array kC = chunkBytes("CCCC", 2, zeros(8));

byte_array withBadChecksum(byte_array chunk) {
    // Byte 8 is the checksum, after the 4-byte id and 4-byte length. Flipping one bit makes it
    // wrong whatever it was, while the length still leads to the next chunk.
    chunk[8] ^= std::byte{0x01};
    return chunk;
}

class MdxfParserCaseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(MdxfParserCaseTest, AcceptsTheGoodChunks) {
    const ParseCase& c = GetParam();
    MdxfParser parser;
    EXPECT_EQ(parser.parse(c.data, c.requireVersionChunk), c.result);
    std::vector<std::string> ids;
    for (int i = 0; i < parser.chunkCount(); ++i)
        ids.push_back(mdxfChunkIdText(parser.chunk(i).id()));
    EXPECT_EQ(ids, c.ids);
}

// A bad checksum loses one chunk, but when the data runs out parsing stops and keeps what came
// before. In lengthBeyondTheData the chunk's data starts at offset 44, and 44 + 0xFFFFFFF0 wraps
// to 28 in 32 bits, so a bounds check that adds in 32 bits would wrongly pass. Rejected needs a
// missing version chunk at the front, and then no chunks are kept.
INSTANTIATE_TEST_SUITE_P(
    Containers, MdxfParserCaseTest,
    testing::Values(
        ParseCase{"complete", cat({versionChunk(), kA, kB, endMarker()}), true, MdxfParser::Parsed, {"AAAA", "BBBB"}},
        ParseCase{"noEndMarker", cat({versionChunk(), kA, kB}), true, MdxfParser::Parsed, {"AAAA", "BBBB"}},
        ParseCase{"bytesAfterEndMarker",
                  cat({versionChunk(), kA, endMarker(), kB, bytesOf({1, 2})}),
                  true,
                  MdxfParser::Parsed,
                  {"AAAA"}},
        ParseCase{"emptyWithoutVersionChunk", {}, false, MdxfParser::Parsed, {}},
        ParseCase{"statusRepliesNeedNoVersionChunk", cat({kA, kC}), false, MdxfParser::Parsed, {"AAAA", "CCCC"}},
        ParseCase{"versionChunkKeptWhenNotRequired", cat({versionChunk(), kA}), false, MdxfParser::Parsed, {"VERS", "AAAA"}},
        ParseCase{"badChecksumDropsOnlyThatChunk",
                  cat({versionChunk(), kA, withBadChecksum(kB), kC, endMarker()}),
                  true,
                  MdxfParser::PartlyParsed,
                  {"AAAA", "CCCC"}},
        ParseCase{"dataEndsInsideChunkData", cat({versionChunk(), kA, cutLast(kB, 1)}), true, MdxfParser::PartlyParsed, {"AAAA"}},
        ParseCase{"dataEndsInsideHeader",
                  cat({versionChunk(), kA, byte_array(kB.begin(), kB.begin() + 6)}),
                  true,
                  MdxfParser::PartlyParsed,
                  {"AAAA"}},
        ParseCase{"lengthBeyondTheData",
                  cat({versionChunk(), kA, toByteArray("HUGE"), le32(0xFFFFFFF0), zeros(4), kC}),
                  true,
                  MdxfParser::PartlyParsed,
                  {"AAAA"}},
        ParseCase{"duplicateIdsKept",
                  cat({versionChunk(), kA, chunkBytes("AAAA", 5, zeros(4)), kA}),
                  true,
                  MdxfParser::Parsed,
                  {"AAAA", "AAAA", "AAAA"}},
        ParseCase{"firstChunkNotVersion", cat({kA, versionChunk()}), true, MdxfParser::Rejected, {}},
        ParseCase{"endMarkerFirst", cat({endMarker(), versionChunk()}), true, MdxfParser::Rejected, {}},
        // Only the presence of the version chunk counts, not its content.
        ParseCase{
            "versionChunkContentNotExamined", cat({chunkBytes("VERS", 9, zeros(2)), kA}), true, MdxfParser::Parsed, {"AAAA"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

// Running out of data is reported differently here: inside the required version chunk it throws,
// while in a later chunk it gives PartlyParsed. Empty input is accepted only when no version chunk
// is required.
TEST(MdxfParser, DataEndingInsideTheVersionChunkThrows) {
    MdxfParser parser;
    EXPECT_THROW(parser.parse({}, true), StreamEndException);
    EXPECT_THROW(parser.parse(cutLast(versionChunk(), 1), true), StreamEndException);
}

}  // namespace
