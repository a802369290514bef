/*
 * Checks the framing in both directions: what serialize() writes, and what the parser makes of it
 * when the bytes come whole, in pieces, with noise in front or damaged. A frame is 0x55, the type,
 * a two-byte little-endian length and a header checksum, then, unless the length is zero, the
 * payload and its own checksum. Bytes go in through feed() and finished packets wait in a queue,
 * which the helper parseAll empties.
 */
#include "io/mmxp/mmxpparser.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

namespace {

// Copies the front packet before popping it and leaves the queue empty, so a second call returns
// just what was fed in between.
std::vector<MmxpPacket> parseAll(MmxpParser& parser) {
    std::vector<MmxpPacket> out;
    for (; parser.packetCount() > 0; parser.popPacket())
        out.push_back(parser.frontPacket());
    return out;
}

std::vector<MmxpPacket> parse(const byte_array& bytes) {
    MmxpParser parser;
    parser.feed(bytes);
    return parseAll(parser);
}

} // namespace

// A checksum brings the sum of its part to zero modulo 256: in hex, 55 + 05 + 04 + 00 is 5E, and
// 100 - 5E is A2. The payload 01 gets FF the same way. With no payload the frame ends after five
// bytes.
TEST(MmxpPacket, SerializesTheWorkedExamples) {
    EXPECT_EQ(MmxpPacket(0x05, bytesOf({0x01})).serialize(), bytesOf({0x55, 0x05, 0x04, 0x00, 0xA2, 0x01, 0x00, 0x00, 0x00, 0xFF}));
    EXPECT_EQ(MmxpPacket(0x05, {}).serialize(), bytesOf({0x55, 0x05, 0x00, 0x00, 0xA6}));
}

TEST(MmxpPacket, PadsPayloadsToAnEvenLengthOfAtLeastFour) {
    const struct {
        size_t payload;
        size_t onWire;
    } cases[] = {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 6}, {6, 6}, {7, 8}, {300, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        byte_array payload(c.payload, std::byte{0x7F});
        const byte_array frame = MmxpPacket(9, payload).serialize();
        // Five bytes of header and one payload checksum come on top.
        ASSERT_EQ(frame.size(), c.onWire + 6);
        EXPECT_EQ(std::to_integer<size_t>(frame[2]) + 256 * std::to_integer<size_t>(frame[3]), c.onWire);

        // The receiver's payload carries the zero padding.
        const auto packets = parse(frame);
        ASSERT_EQ(packets.size(), 1u);
        byte_array expected = payload;
        expected.resize(c.onWire, std::byte{0});
        EXPECT_EQ(packets[0].data(), expected);
    }
}

TEST(MmxpParser, ParsesAnEmptyPacket) {
    const auto packets = parse(bytesOf({0x55, 0x05, 0x00, 0x00, 0xA6}));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type(), 5);
    EXPECT_TRUE(packets[0].data().empty());
}

TEST(MmxpParser, FrameSplitDownToSingleBytesGivesTheSamePacket) {
    const MmxpPacket sent(0x3F, toByteArray("identity payload"));
    const byte_array frame = sent.serialize();
    // The payload has 16 bytes, so nothing is padded and the parsed packet can equal the sent one.
    // In chunks of 7 the 22-byte frame arrives as 7, 7, 7 and 1.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, frame.size()}) {
        SCOPED_TRACE(chunk);
        MmxpParser parser;
        for (size_t i = 0; i < frame.size(); i += chunk)
            parser.feed(std::span(frame).subspan(i, std::min(chunk, frame.size() - i)));
        const auto packets = parseAll(parser);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0], sent);
    }
}

TEST(MmxpParser, SkipsGarbageAndParsesTwoFramesInOneChunk) {
    LogCapture log;
    // None of these is 0x55, so the parser passes them over while it looks for a start.
    byte_array bytes = bytesOf({0x00, 0x13, 0xAA, 0xFF});
    const MmxpPacket first(0x01, bytesOf({1, 2, 3, 4}));
    const MmxpPacket second(0x85, {});
    for (const auto& p : {first, second}) {
        const auto f = p.serialize();
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    const auto packets = parse(bytes);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], first);
    // 0x85 is command 5 with the top bit set, which marks a NAK.
    EXPECT_EQ(packets[1].type(), 0x85);
    EXPECT_TRUE(packets[1].isNak());
    EXPECT_EQ(packets[1].commandCode(), 5);
    EXPECT_TRUE(log.records().empty());
}

TEST(MmxpParser, DropsABadHeaderSilentlyAndResumesAfterIt) {
    LogCapture log;
    // The corrupted header holds a 0x55 in its length field; the parser must not restart there.
    byte_array bytes = bytesOf({0x55, 0x05, 0x55, 0x00, 0x00});
    // A restart at the inner 0x55 would take 55 00 00 and then 55 07 of this frame as a header,
    // and so swallow its start.
    const MmxpPacket good(0x07, bytesOf({9, 9, 9, 9}));
    const auto f = good.serialize();
    bytes.insert(bytes.end(), f.begin(), f.end());
    const auto packets = parse(bytes);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], good);
    EXPECT_TRUE(log.records().empty());
}

TEST(MmxpParser, ABadPayloadChecksumIsDroppedWithThreeWarnings) {
    LogCapture log;
    byte_array frame = MmxpPacket(0x05, bytesOf({0x10, 0x20, 0x30, 0x40})).serialize();
    // Index 5 is the first payload byte, so this turns 0x20 into 0x21 and leaves the checksum for
    // the old sum.
    frame[6] = std::byte{0x21}; // payload sum is now off by one
    MmxpParser parser;
    parser.feed(frame);
    EXPECT_EQ(parser.packetCount(), 0u);
    const auto warnings = log.messages(el::Level::Warning);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0], "Received packet with invalid checksum, packet size: 10");
    // The payload is not dumped: it may hold passwords.
    EXPECT_EQ(warnings[1], "Packet: 55 05 04 00 a2 (+5 bytes not shown)");
    EXPECT_EQ(warnings[2], "Checksum remainder: 1");

    // The next frame is parsed normally.
    parser.feed(MmxpPacket(0x06, {}).serialize());
    EXPECT_EQ(parser.packetCount(), 1u);
}

// 0xFF is -1 modulo 256, so the sum is minus the length and the checksum is the length itself:
// 1000 gives 232. 65534 is the largest even length that fits the two-byte field.
TEST(MmxpParser, PayloadChecksumCoversEveryByteOfLongPayloads) {
    // All 0xFF: the payload's checksum is its length modulo 256, whatever way the bytes are summed.
    for (const size_t length : {16, 18, 1000, 65534}) {
        SCOPED_TRACE(length);
        const byte_array frame = MmxpPacket(0x05, byte_array(length, std::byte{0xFF})).serialize();
        ASSERT_EQ(frame.size(), length + 6);
        EXPECT_EQ(std::to_integer<size_t>(frame.back()), length % 256);
        EXPECT_EQ(parse(frame).size(), 1u);
        // One byte off anywhere, within a run of sixteen or in the tail after the last, is noticed.
        for (const size_t at : {size_t{0}, size_t{15}, size_t{16}, length - 1}) {
            byte_array damaged = frame;
            // Lowers one byte of the payload by 1. For length 16 the offset 16 falls on the
            // checksum byte instead, which must be noticed too.
            damaged[5 + at] = std::byte{0xFE};
            LogCapture log;
            EXPECT_TRUE(parse(damaged).empty()) << "byte " << at;
        }
    }
}

TEST(MmxpParser, ResetDiscardsPartialFrameAndWaitingPackets) {
    MmxpParser parser;
    parser.feed(MmxpPacket(0x01, {}).serialize());
    const byte_array frame = MmxpPacket(0x02, bytesOf({1, 2, 3, 4})).serialize();
    // Five header bytes and two of the payload, so the parser is left inside the body.
    parser.feed(std::span(frame).first(7));
    ASSERT_EQ(parser.state(), MmxpParser::Body);
    parser.reset();
    EXPECT_EQ(parser.packetCount(), 0u);
    EXPECT_EQ(parser.state(), MmxpParser::WaitStart);
    // The tail of the old frame is noise now; a fresh frame comes through.
    parser.feed(std::span(frame).subspan(7));
    // The three bytes just fed, 03 04 F6, hold no 0x55, so this frame brings the first start byte
    // since the reset.
    parser.feed(MmxpPacket(0x03, {}).serialize());
    const auto packets = parseAll(parser);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type(), 3);
}
