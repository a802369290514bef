// Stream packets leave the simulated recorder unpadded, so a client gets exactly the data bytes.
#include "io/mmxp/mmxpparser.h"
#include "simstreampackets.h"

#include <gtest/gtest.h>

namespace {

// Expects exactly one packet in the bytes. ASSERT macros cannot be used in a function that returns
// a value, so a failed parse yields an empty packet instead of reading the front of an empty
// queue.
MmxpPacket parseOne(const byte_array& bytes) {
    MmxpParser parser;
    parser.feed(bytes);
    EXPECT_EQ(parser.packetCount(), 1u);
    return parser.packetCount() ? parser.frontPacket() : MmxpPacket();
}

TEST(SimStreamPackets, DataOfAnyLengthArrivesWithoutPadding) {
    // With three bytes in front, the payloads are 4, 6, 515 and 1024 bytes; padding to an even
    // size would show at 515.
    for (size_t length : {1u, 3u, 512u, 1021u}) {
        byte_array data(length);
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::byte>(i * 7 + 1);
        const MmxpPacket packet = simStreamPacket(5, data, length == 512);
        const byte_array bytes = simSerialize(packet);
        // Six bytes of framing surround the payload: one data byte makes 10 in all.
        EXPECT_EQ(bytes.size(), length + 3 + 6) << length;

        const MmxpPacket received = parseOne(bytes);
        ASSERT_EQ(received.payload().size(), length + 3);
        EXPECT_EQ(std::to_integer<int>(received.payload()[0]), 5);
        EXPECT_EQ(std::to_integer<int>(received.payload()[1]), length == 512 ? 4 : 1);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), received.payload().begin() + 3));
    }
}

TEST(SimStreamPackets, AnswersKeepTheirPadding) {
    const MmxpPacket answer(6, bytesOf({3, 7, 1}));
    EXPECT_EQ(simSerialize(answer), answer.serialize());
    // The three payload bytes come back as four, the last being padding.
    EXPECT_EQ(parseOne(simSerialize(answer)).payload().size(), 4u);
}

} // namespace
