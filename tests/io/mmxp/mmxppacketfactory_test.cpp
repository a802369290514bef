/*
 * Pins the bytes of requests and the reading of answers. A table of named cases pairs a factory
 * call with its expected type and payload, and one parameterized test runs through it; separate
 * tests cover padding on the wire, the path length limit and refused arguments. The second half
 * feeds hand-made payloads to the answer readers, first well-formed ones, then a table of bad ones
 * that must throw a given text or a StreamEndException. Integers wider than a byte are
 * little-endian, so 1000 appears as E8 03 00 00.
 */
#include "common/errors.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace {

// One row of the request table. The call is stored as a function, so the packet is built inside
// the running test and an exception there fails that case alone.
struct RequestCase {
    std::string name;
    std::function<MmxpPacket(const MmxpPacketFactory&)> build;
    int type;
    byte_array payload;
};

// googletest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the object.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Joins the parts in the order given; an empty part adds nothing.
byte_array concat(std::initializer_list<byte_array> parts) {
    byte_array out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Gives 256 bytes counting from 0x00 to 0xFF, so a shifted, missing or swapped byte in a built
// payload shows up in a comparison.
byte_array firmwarePiece() {
    byte_array piece(256);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::byte>(i);
    return piece;
}

// A few rows are worth working out. Voltages go out as a signed 32-bit count of 1/65536 V: 24.5 *
// 65536 is 0x188000, sent as 00 80 18 00, and -1.5 gives 0xFFFE8000, sent as 00 80 FE FF. There
// the second argument precedes the first on the wire: voltagePointRequest(2, 3, -1.5) starts with
// 30 03 02. The datastream mode word is 1 for the first flag, 2 for the second and 3 for both.
const std::vector<RequestCase>& requestCases() {
    using F = const MmxpPacketFactory&;
    static const std::vector<RequestCase> cases = {
        // Type 63: four-byte subcodes.
        {"features", [](F f) { return f.featuresRequest(); }, 63, bytesOf({1, 0, 0, 0})},
        {"lineCapabilities", [](F f) { return f.lineCapabilitiesRequest(); }, 63, bytesOf({3, 0, 0, 0})},
        {"id", [](F f) { return f.idRequest(); }, 63, bytesOf({4, 0, 0, 0})},
        {"versionName", [](F f) { return f.versionNameRequest(); }, 63, bytesOf({6, 0, 0, 0})},
        // Type 62.
        {"reboot", [](F f) { return f.rebootRequest(); }, 62, bytesOf({1, 0, 0, 0})},
        // Type 61.
        {"closeStream0", [](F f) { return f.closeStreamRequest(0); }, 61, bytesOf({0, 4, 0})},
        {"closeStream7", [](F f) { return f.closeStreamRequest(7); }, 61, bytesOf({7, 4, 0})},
        // Type 7: one-byte subcodes.
        {"changeState", [](F f) { return f.changeStateRequest(3); }, 7, bytesOf({1, 3})},
        {"status", [](F f) { return f.statusRequest(); }, 7, bytesOf({2})},
        {"extendedStatus", [](F f) { return f.extendedStatusRequest(); }, 7, bytesOf({3})},
        // Type 5.
        {"readSettings", [](F f) { return f.readSettingsRequest(1000, 500); }, 5,
         bytesOf({0x01, 0xE8, 0x03, 0, 0, 0xF4, 0x01, 0, 0})},
        {"writeSettings",
         [](F f) {
             // 500 is 0x1F4, so F4 01 00 00 follows the subcode, then the piece as it is, with no
             // length before it. The piece may be empty, as the next row shows.
             return f.writeSettingsRequest(500, bytesOf({0xAA, 0xBB, 0xCC}));
         },
         5, bytesOf({0x02, 0xF4, 0x01, 0, 0, 0xAA, 0xBB, 0xCC})},
        {"writeSettingsEmptyPiece", [](F f) { return f.writeSettingsRequest(0, {}); }, 5, bytesOf({0x02, 0, 0, 0, 0})},
        {"commitSettings", [](F f) { return f.commitSettingsRequest(1234); }, 5, bytesOf({0x03, 0xD2, 0x04, 0, 0})},
        {"readArea", [](F f) { return f.readAreaRequest(1, 512, 256); }, 5,
         bytesOf({0x10, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})},
        {"writeArea",
         [](F f) {
             // The first argument takes one byte and the 256 takes four, as 00 01 00 00; the data
             // follows without a length.
             return f.writeAreaRequest(1, 256, bytesOf({9, 8}));
         },
         5, bytesOf({0x11, 0x01, 0x00, 0x01, 0, 0, 9, 8})},
        {"commitArea", [](F f) { return f.commitAreaRequest(2, 0x10203); }, 5, bytesOf({0x12, 0x02, 0x03, 0x02, 0x01, 0x00})},
        // Type 6, with paths as byte length plus UTF-8 bytes.
        {"openDirectory", [](F f) { return f.openDirectoryRequest("/data"); }, 6,
         bytesOf({0x04, 0x05, 0x2F, 0x64, 0x61, 0x74, 0x61})},
        {"openDirectoryNonAscii", [](F f) { return f.openDirectoryRequest(QString::fromUtf8("/d\xC3\xA9j\xC3\xA0")); }, 6,
         bytesOf({0x04, 0x07, 0x2F, 0x64, 0xC3, 0xA9, 0x6A, 0xC3, 0xA0})},
        {"openDirectoryEmpty", [](F f) { return f.openDirectoryRequest(""); }, 6, bytesOf({0x04, 0x00})},
        {"filelist", [](F f) { return f.filelistRequest(); }, 6, bytesOf({3})},
        {"file", [](F f) { return f.fileRequest(QString::fromUtf8("/\xC3\xA9"), 0x1000, 0x20000); }, 6,
         bytesOf({0x05, 0x00, 0x10, 0, 0, 0x00, 0x00, 0x02, 0x00, 0x03, 0x2F, 0xC3, 0xA9})},
        {"eraseAll", [](F f) { return f.eraseAllRequest(); }, 6, bytesOf({6})},
        {"freeSpace", [](F f) { return f.freeSpaceRequest(); }, 6, bytesOf({7})},
        // Type 9: four-byte subcodes; the mode word from the two flags.
        {"datastreamPlain", [](F f) { return f.datastreamRequest(1000, true, false); }, 9,
         bytesOf({0x03, 0, 0, 0, 0xE8, 0x03, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0})},
        {"datastreamNoFlags", [](F f) { return f.datastreamRequest(0, false, false); }, 9,
         bytesOf({0x03, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})},
        {"datastreamSecondFlag", [](F f) { return f.datastreamRequest(1, false, true); }, 9,
         bytesOf({0x03, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0})},
        {"datastreamBothFlags", [](F f) { return f.datastreamRequest(-1, true, true); }, 9,
         bytesOf({0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0, 0, 0})},
        {"sqnum", [](F f) { return f.sqnumRequest(); }, 9, bytesOf({4, 0, 0, 0})},
        {"resetDatastorage", [](F f) { return f.resetDatastorageRequest(); }, 9, bytesOf({5, 0, 0, 0})},
        {"offsetCalibrationStage", [](F f) { return f.offsetCalibrationStageRequest(); }, 9, bytesOf({4, 0, 0, 0})},
        // Type 16: one-byte subcodes except the offset calibration start.
        {"startOffsetCalibration", [](F f) { return f.startOffsetCalibrationRequest(); }, 16, bytesOf({1, 0, 0, 0})},
        {"resetCalibrations", [](F f) { return f.resetCalibrationsRequest(); }, 16, bytesOf({3})},
        {"sensorSignal", [](F f) { return f.sensorSignalRequest(); }, 16, bytesOf({6})},
        {"writeCalibrationOffset", [](F f) { return f.writeCalibrationOffsetRequest(5, -2); }, 16,
         bytesOf({0x11, 0x05, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"writeCalibrationScale", [](F f) { return f.writeCalibrationScaleRequest(11, 0x80000001u); }, 16,
         bytesOf({0x12, 0x0B, 0x01, 0x00, 0x00, 0x80})},
        {"readCalibrationOffset", [](F f) { return f.readCalibrationOffsetRequest(2); }, 16, bytesOf({0x13, 0x02})},
        {"readCalibrationScale", [](F f) { return f.readCalibrationScaleRequest(3); }, 16, bytesOf({0x14, 0x03})},
        {"voltagePoint", [](F f) { return f.voltagePointRequest(0, 1, 24.5); }, 16,
         bytesOf({0x30, 0x01, 0x00, 0x00, 0x80, 0x18, 0x00})},
        {"voltagePointNegative", [](F f) { return f.voltagePointRequest(2, 3, -1.5); }, 16,
         bytesOf({0x30, 0x03, 0x02, 0x00, 0x80, 0xFE, 0xFF})},
        // -1.5 / 65536 V truncates toward zero to -1, not down to -2.
        {"voltagePointTruncatesTowardZero", [](F f) { return f.voltagePointRequest(0, 0, -1.5 / 65536.0); }, 16,
         bytesOf({0x30, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        // Type 17.
        {"firmwareBeginFirst", [](F f) { return f.firmwareBeginRequest(mmxp::gps_firmware::kTargetFirst, 70000); }, 17,
         bytesOf({0x10, 0x00, 0x00, 0x01, 0x00, 0x70, 0x11, 0x01, 0x00})},
        {"firmwareBeginSecond", [](F f) { return f.firmwareBeginRequest(mmxp::gps_firmware::kTargetSecond, 256); }, 17,
         bytesOf({0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00})},
        {"firmwareData", [](F f) { return f.firmwareDataRequest(firmwarePiece()); }, 17,
         concat({bytesOf({0x11, 0, 0, 0}), firmwarePiece()})},
        {"firmwareEnd", [](F f) { return f.firmwareEndRequest(); }, 17, bytesOf({18})},
    };
    return cases;
}

class RequestCatalogueTest : public testing::TestWithParam<RequestCase> {};

// Type and payload are compared before framing, so the padding and checksums that serialize() adds
// play no part here.
TEST_P(RequestCatalogueTest, BuildsTypeAndPayloadByteForByte) {
    const RequestCase& c = GetParam();
    // The temporary factory lives until the end of this statement, which is enough because build
    // returns the packet by value.
    const MmxpPacket packet = c.build(MmxpPacketFactory());
    EXPECT_EQ(packet.type(), c.type);
    EXPECT_EQ(packet.data(), c.payload);
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits or underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(AllRequests, RequestCatalogueTest, testing::ValuesIn(requestCases()),
                         [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// Both calls build type 9 with the payload 04 00 00 00. The frames are compared too, since those
// bytes are what the other side gets to see.
TEST(RequestCatalogue, StageRequestIsTheSqnumRequest) {
    const MmxpPacketFactory factory;
    EXPECT_EQ(factory.offsetCalibrationStageRequest(), factory.sqnumRequest());
    EXPECT_EQ(factory.offsetCalibrationStageRequest().serialize(), factory.sqnumRequest().serialize());
}

// Four bytes of subcode plus the 256-byte piece, with no length field in between.
TEST(RequestCatalogue, FirmwarePieceGivesA260BytePayload) {
    EXPECT_EQ(MmxpPacketFactory().firmwareDataRequest(firmwarePiece()).data().size(), 260u);
}

TEST(RequestCatalogue, OneByteSubcodeTravelsLikeTheFourByteOne) {
    // The frame pads the one-byte subcode to four bytes: 06 on the wire equals the u32 6.
    const MmxpPacket oneByte = MmxpPacketFactory().eraseAllRequest();
    // The same type with the padding written out by hand: if serialize() pads with zeros, the two
    // frames agree down to the last checksum.
    const MmxpPacket fourBytes(oneByte.type(), bytesOf({6, 0, 0, 0}));
    EXPECT_EQ(oneByte.serialize(), fourBytes.serialize());
    // The three bytes 00 04 00 gain one zero to reach the minimum of four.
    EXPECT_EQ(MmxpPacketFactory().closeStreamRequest(0).serialize(), MmxpPacket(61, bytesOf({0, 4, 0, 0})).serialize());
}

TEST(RequestCatalogue, PathOf255Utf8BytesFits) {
    // 127 two-byte characters and one ASCII character: 255 bytes but 128 characters.
    const QString path = QString(127, QChar(0xE9)) + "x";
    // The length goes into a single byte, so 255 is the most a path can have, counted in UTF-8
    // bytes rather than characters.
    const MmxpPacket packet = MmxpPacketFactory().openDirectoryRequest(path);
    // One byte of subcode, one of length, then the path. Asserted first because the next line
    // reads index 1.
    ASSERT_EQ(packet.data().size(), 2u + 255u);
    EXPECT_EQ(packet.data()[1], std::byte{255});
}

// A value that does not fit its field must throw rather than go out cut short: a length of 256
// would wrap to 0 in one byte.
TEST(RequestCatalogue, RefusesWhatItCannotEncode) {
    const MmxpPacketFactory factory;
    const QString longPath = QString(128, QChar(0xE9));  // 128 characters, 256 bytes
    EXPECT_THROW(factory.openDirectoryRequest(longPath), format_error);
    EXPECT_THROW(factory.fileRequest(longPath, 0, 1), format_error);
    // NaN has no integer value, and 1e300 * 65536 is far beyond 32 bits; converting either
    // straight to an integer would be undefined behaviour.
    EXPECT_THROW(factory.voltagePointRequest(0, 0, std::numeric_limits<double>::quiet_NaN()), format_error);
    EXPECT_THROW(factory.voltagePointRequest(0, 0, 1e300), format_error);
}

// Answers, as the senders read them.

TEST(RequestAnswers, IdAnswerReadsFieldsAndNameUpToZero) {
    // Builds the answer in wire order: the echoed subcode 4, device type, serial number, type
    // revision, firmware version and a 16-byte name field, 32 bytes in all. The name takes 8
    // bytes, its last letter being two, and reading stops at the zero after it.
    ByteWriter w;
    w.writeU32(4).writeU32(202).writeU32(0x1A2B).writeU16(3).writeU16(517).writeFixedString("Morvel\xC3\xA9", 16);
    w.writeU16(0);  // padding of the frame
    const IdAnswer id = IdAnswer::read(w.data());
    EXPECT_EQ(id.deviceType, 202u);
    EXPECT_EQ(id.serialNumber, 0x1A2Bu);
    EXPECT_EQ(id.typeRevision, 3);
    EXPECT_EQ(id.firmwareVersion, 517);
    EXPECT_EQ(id.deviceName, QString::fromUtf8("Morvel\xC3\xA9"));
}

TEST(RequestAnswers, IdAnswerNameFillingTheFieldIsTakenWhole) {
    ByteWriter w;
    // The 19 letters are cut to the 16 of the field, so no zero ends the name and the width of the
    // field has to.
    w.writeU32(4).writeU32(0).writeU32(0).writeU16(0).writeU16(0).writeFixedString("ABCDEFGHIJKLMNOPQRS", 16);
    // The number is ABCD in little-endian order, so a reader running past the field would show
    // four more letters.
    w.writeU32(0x44434241);  // bytes after the field are not part of the name
    EXPECT_EQ(IdAnswer::read(w.data()).deviceName, "ABCDEFGHIJKLMNOP");
}

TEST(RequestAnswers, ScalarAnswers) {
    // The byte 0x99 after the echoed subcode is skipped; the next four, 02 C0 02 00, make
    // 0x0002C002.
    EXPECT_EQ(FeaturesAnswer::read(bytesOf({1, 0, 0, 0, 0x99, 0x02, 0xC0, 0x02, 0x00})).featureBits, 0x02C002u);
    // The first byte is the length: 3 takes "v1." and leaves the 9 behind, and 0 in the next line
    // gives an empty tag.
    EXPECT_EQ(VersionNameAnswer::read(bytesOf({3, 'v', '1', '.', '9', 0})).versionTag, "v1.");
    EXPECT_EQ(VersionNameAnswer::read(bytesOf({0, 0, 0, 0})).versionTag, "");
    // The stream number is the second byte. The first is passed over, and so are the two zeros
    // that end the file answer.
    EXPECT_EQ(FilelistAnswer::read(bytesOf({0, 5})).stream, 5);
    EXPECT_EQ(FileStreamAnswer::read(bytesOf({0, 9, 0, 0})).stream, 9);
    // One byte is passed over, then 00 00 01 00 is 65536 blocks. At 512 bytes a block that makes
    // 33554432 bytes free.
    const FreeSpaceAnswer space = FreeSpaceAnswer::read(bytesOf({0, 0x00, 0x00, 0x01, 0x00, 0, 0}));
    EXPECT_EQ(space.freeBlocks, 0x10000u);
    EXPECT_EQ(space.freeBytes(), 0x10000ull * 512);
    EXPECT_EQ(DatastreamAnswer::read(bytesOf({3, 0, 0, 0, 2, 0, 0, 0})).stream, 2u);
    // 40 E2 01 00 is 0x1E240, which is 123456.
    EXPECT_EQ(SqnumAnswer::read(bytesOf({4, 0, 0, 0, 0x40, 0xE2, 0x01, 0})).sqnum, 123456u);
    const auto stage = OffsetCalibrationStageAnswer::read(bytesOf({0, 3, 7, 0}));
    EXPECT_EQ(stage.currentStage, 3);
    EXPECT_EQ(stage.maximumStage, 7);
    // The calibration answers start with the value, without a subcode. The offset is signed and
    // the coefficient unsigned: the top bit of 0x80000001 must not turn it negative.
    EXPECT_EQ(CalibrationOffsetAnswer::read(bytesOf({0xFE, 0xFF, 0xFF, 0xFF})).offset, -2);
    EXPECT_EQ(CalibrationScaleAnswer::read(bytesOf({0x01, 0, 0, 0x80})).coefficient, 0x80000001u);
    // After the four-byte id, the rest of the payload is kept as it came.
    const StatusAnswer status = StatusAnswer::read(bytesOf({2, 0, 0, 0, 0x56, 0x45}));
    EXPECT_EQ(status.answerId, 2u);
    EXPECT_EQ(status.container, bytesOf({0x56, 0x45}));
}

// One payload that a reader must reject. The lambdas drop what the reader returns, since it is the
// exception that counts.
struct RefusedAnswer {
    std::string name;
    std::function<void(const byte_array&)> read;
    byte_array payload;
    std::string text;  // empty: StreamEndException
};

void PrintTo(const RefusedAnswer& c, std::ostream* os) { *os << c.name; }

class RequestAnswerRefusalTest : public testing::TestWithParam<RefusedAnswer> {};

TEST_P(RequestAnswerRefusalTest, Throws) {
    const RefusedAnswer& c = GetParam();
    if (c.text.empty()) {
        EXPECT_THROW(c.read(c.payload), StreamEndException);
        return;
    }
    // EXPECT_THROW checks the type but not the message, so the text is compared by hand.
    try {
        c.read(c.payload);
        FAIL() << "no exception";
    } catch (const StreamEndException&) {
        // This handler comes first: were StreamEndException also a runtime_error, the one below
        // would take it and report a mere difference in text.
        FAIL() << "StreamEndException instead of " << c.text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.text);
    }
}

// The rows aim at one defect at a time. idEcho has the full 32 bytes, so the zero subcode is what
// gets refused, while idTruncatedName has the right subcode but 4 + 27 = 31 bytes. The short
// version name claims 5 bytes and has 3. An empty datastream answer has a text of its own, whereas
// one that ends after the subcode makes the reader run out of bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, RequestAnswerRefusalTest,
    testing::Values(
        RefusedAnswer{"featuresEcho", [](const byte_array& p) { FeaturesAnswer::read(p); }, bytesOf({2, 0, 0, 0, 0, 1, 0, 0, 0}),
                      "Invalid features response"},
        RefusedAnswer{"idEcho", [](const byte_array& p) { IdAnswer::read(p); }, byte_array(32, std::byte{0}),
                      "Invalid ID response"},
        RefusedAnswer{"idTruncatedName", [](const byte_array& p) { IdAnswer::read(p); },
                      concat({bytesOf({4, 0, 0, 0}), byte_array(27, std::byte{0})}), ""},
        RefusedAnswer{"versionNameTooShort", [](const byte_array& p) { VersionNameAnswer::read(p); }, bytesOf({5, 'a', 'b', 0}),
                      ""},
        RefusedAnswer{"filelistEmpty", [](const byte_array& p) { FilelistAnswer::read(p); }, {}, "Truncated filelist response"},
        RefusedAnswer{"filelistOneByte", [](const byte_array& p) { FilelistAnswer::read(p); }, bytesOf({0}),
                      "Truncated filelist response"},
        RefusedAnswer{"fileEmpty", [](const byte_array& p) { FileStreamAnswer::read(p); }, {}, "Truncated file stream response"},
        RefusedAnswer{
            "datastreamEmpty", [](const byte_array& p) { DatastreamAnswer::read(p); }, {}, "Truncated datastream response"},
        RefusedAnswer{"datastreamShort", [](const byte_array& p) { DatastreamAnswer::read(p); }, bytesOf({3, 0, 0, 0}), ""},
        RefusedAnswer{"sqnumEcho", [](const byte_array& p) { SqnumAnswer::read(p); }, bytesOf({3, 0, 0, 0, 1, 0, 0, 0}),
                      "Invalid response for datastream sqnum request"},
        RefusedAnswer{"freeSpaceShort", [](const byte_array& p) { FreeSpaceAnswer::read(p); }, bytesOf({0, 1, 2, 3}), ""},
        RefusedAnswer{"calibrationOffsetEmpty", [](const byte_array& p) { CalibrationOffsetAnswer::read(p); }, {}, ""}),
    [](const testing::TestParamInfo<RefusedAnswer>& info) { return info.param.name; });

}  // namespace
