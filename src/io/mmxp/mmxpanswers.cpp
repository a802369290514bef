/*
 * Decodes answer payloads into small value structs, one static reader per kind of answer. Each
 * reader walks the payload from its start, so the order of the reads is the wire layout and must
 * not change. Where the layout opens with an echo of the request, it is checked before any field
 * is taken. The readers share no state.
 */
#include "io/mmxp/mmxpanswers.h"

#include "io/mmxp/mmxpprotocol.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Reading the echo also moves the reader past its four bytes, so the caller continues at the next
// field.
void expectEcho(ByteReader& reader, uint32_t expected, const char* failure) {
    if (reader.readU32() != expected)
        throw answer_error(failure);
}

// The explicit size keeps zero bytes inside the text instead of ending at the first one.
QString utf8Text(const std::string& bytes) { return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())); }

}  // namespace

FeaturesAnswer FeaturesAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    expectEcho(reader, mmxp::identification::kFeatures, "Invalid features response");
    reader.skip(1);
    FeaturesAnswer answer;
    answer.featureBits = reader.readU32();
    return answer;
}

IdAnswer IdAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    expectEcho(reader, mmxp::identification::kId, "Invalid ID response");
    IdAnswer answer;
    answer.deviceType = reader.readU32();
    answer.serialNumber = reader.readU32();
    answer.typeRevision = reader.readU16();
    answer.firmwareVersion = reader.readU16();
    std::string name = reader.readString(mmxp::identification::kNameWidth);
    // Drops the padding and whatever follows the first zero: "MV", a zero and "x" give "MV".
    // Without a zero, find returns the end and nothing is erased.
    name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
    answer.deviceName = utf8Text(name);
    return answer;
}

VersionNameAnswer VersionNameAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    // The length is one byte, so a tag has at most 255 bytes.
    const uint8_t length = reader.readU8();
    return VersionNameAnswer{utf8Text(reader.readString(length))};
}

StatusAnswer StatusAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    StatusAnswer answer;
    answer.answerId = reader.readU32();
    answer.container = reader.readRest();
    return answer;
}

FilelistAnswer FilelistAnswer::read(const byte_array& payload) {
    // Tested by hand because byte 1 is indexed directly, without a reader to notice the end.
    if (payload.size() < 2)
        throw answer_error("Truncated filelist response");
    return FilelistAnswer{std::to_integer<int>(payload[1])};
}

FileStreamAnswer FileStreamAnswer::read(const byte_array& payload) {
    // Only an empty payload gets this text; a single byte passes and fails in readU8 with
    // StreamEndException.
    if (payload.empty())
        throw answer_error("Truncated file stream response");
    ByteReader reader(payload);
    reader.skip(1);
    return FileStreamAnswer{reader.readU8()};
}

// Widened before multiplying: 8388608 blocks of 512 bytes make 4294967296, one more than 32 bits
// hold.
uint64_t FreeSpaceAnswer::freeBytes() const { return uint64_t{freeBlocks} * mmxp::mftp::kBlockSize; }

FreeSpaceAnswer FreeSpaceAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    reader.skip(1);
    FreeSpaceAnswer answer;
    answer.freeBlocks = reader.readU32();
    return answer;
}

DatastreamAnswer DatastreamAnswer::read(const byte_array& payload) {
    // Payloads of one to seven bytes pass this test and end in StreamEndException from the reader.
    if (payload.empty())
        throw answer_error("Truncated datastream response");
    ByteReader reader(payload);
    reader.skip(4);
    return DatastreamAnswer{reader.readU32()};
}

SqnumAnswer SqnumAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    expectEcho(reader, mmxp::datastream::kSqnum, "Invalid response for datastream sqnum request");
    return SqnumAnswer{reader.readU32()};
}

OffsetCalibrationStageAnswer OffsetCalibrationStageAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    reader.skip(1);
    OffsetCalibrationStageAnswer answer;
    answer.currentStage = reader.readU8();
    answer.maximumStage = reader.readU8();
    // Refusing zero also means that callers may divide by the maximum stage.
    if (answer.maximumStage == 0)
        throw answer_error("Invalid offset calibration stage response");
    return answer;
}

CalibrationOffsetAnswer CalibrationOffsetAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    // The same 32 bits are taken as signed, so 0xFFFFFFFF reads as -1.
    return CalibrationOffsetAnswer{static_cast<int32_t>(reader.readU32())};
}

CalibrationScaleAnswer CalibrationScaleAnswer::read(const byte_array& payload) {
    ByteReader reader(payload);
    return CalibrationScaleAnswer{reader.readU32()};
}
