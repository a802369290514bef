/*
 * Checks cursor-based reading and chained writing of byte arrays in both byte orders, their log
 * and hex-dump text, and how throwError delivers exceptions. Reader cases move one cursor through
 * literal bytes, so each expectation depends on the calls before it. The cases share no state.
 */
#include "common/bytes.h"
#include "common/errors.h"
#include "log.h"

#include <gtest/gtest.h>
#include <sstream>

TEST(ByteReader, ReadsInBothByteOrders) {
    const byte_array data = bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    ByteReader le(data, ByteOrder::LittleEndian);
    EXPECT_EQ(le.readU8(), 0x01);
    EXPECT_EQ(le.readU16(), 0x0302);
    // The cursor stands at 3 here, so 04 05 06 07 is read with the lowest byte first.
    EXPECT_EQ(le.readU32(), 0x07060504u);
    EXPECT_TRUE(le.atEnd());

    ByteReader be(data, ByteOrder::BigEndian);
    EXPECT_EQ(be.readU16(), 0x0102);
    EXPECT_EQ(be.readU32(), 0x03040506u);
    EXPECT_EQ(be.readRest(), bytesOf({0x07}));
}

TEST(ByteReader, AReadPastTheEndThrowsAndLeavesTheCursor) {
    ByteReader r(bytesOf({0x41, 0x42, 0x43}));
    r.skip(1);
    // Two bytes remain after the skip, so asking for 4 or 3 must fail without consuming the two
    // that are there.
    EXPECT_THROW(r.readU32(), StreamEndException);
    EXPECT_THROW(r.skip(3), StreamEndException);
    EXPECT_THROW(r.readBytes(3), StreamEndException);
    EXPECT_EQ(r.position(), 1u);
    EXPECT_EQ(r.readString(2), "BC");
    EXPECT_THROW(r.readU8(), StreamEndException);
    // At the end, readRest gives an empty array where readU8 throws.
    EXPECT_TRUE(r.readRest().empty());
}

TEST(ByteWriter, WritesFixedWidthTextCutAtTheWidth) {
    ByteWriter w(ByteOrder::LittleEndian);
    // "abc" is padded with two zeros to fill 5, while "toolongtext" is cut to "tool" with no
    // terminator.
    w.writeU16(0x1234).writeFixedString("abc", 5).writeFixedString("toolongtext", 4).writeFixedString("\xc3\xa9", 2);
    EXPECT_EQ(w.data(), bytesOf({0x34, 0x12, 'a', 'b', 'c', 0, 0, 't', 'o', 'o', 'l', 0xC3, 0xA9}));

    ByteWriter be(ByteOrder::BigEndian);
    be.writeU32(0x01020304);
    EXPECT_EQ(be.data(), bytesOf({1, 2, 3, 4}));
}

TEST(ByteArray, IsWrittenToTheLogAsAList) {
    std::ostringstream os;
    os << bytesOf({1, 0, 255});
    EXPECT_EQ(os.str(), "byte_array(1, 0, 255)");
}

TEST(HexDump, BreaksTheLineAfterEverySixteenthByte) {
    byte_array bytes(17);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::byte>(i * 15);
    // The largest value is 16 * 15 = 240 (f0), so none overflows a byte. A space follows each
    // byte, even before the line break.
    EXPECT_EQ(hexDump(bytes), "00 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1 \nf0 ");
    EXPECT_EQ(hexDump({}), "");
}

TEST(Errors, CarryTheirTextAndAreNotRuntimeErrors) {
    // The first matching handler wins, so std::runtime_error has to be caught first to expose an
    // exception that derives from both types.
    try {
        throwError<decoding_error>("Bad record");
        FAIL();
    } catch (const std::runtime_error&) {
        FAIL() << "must not be a std::runtime_error";
    } catch (const morvel_control_error& e) {
        EXPECT_STREQ(e.what(), "Bad record");
        EXPECT_NE(dynamic_cast<const decoding_error*>(&e), nullptr);
        // Thrown wrapped: the throw location is attached too.
        EXPECT_NE(boost::get_error_info<boost::throw_function>(e), nullptr);
    }
    try {
        throwError<encoding_error>(QString("Unable to open file: %1").arg("/x"));
    } catch (const morvel_control_error& e) {
        EXPECT_STREQ(e.what(), "Unable to open file: /x");
    }
}
