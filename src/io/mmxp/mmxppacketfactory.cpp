/*
 * Encodes each recorder request as a type and a payload of little-endian fields. The methods write
 * the fields in wire order into a ByteWriter, and packet() builds an MmxpPacket from its bytes;
 * framing, padding and checksums come later, in MmxpPacket::serialize(). Except in
 * closeStreamRequest(), the payload begins with a subcode, one or four bytes wide according to the
 * request. No call changes the factory, so it sets no order of calls.
 */
#include "io/mmxp/mmxppacketfactory.h"

#include "common/errors.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

using namespace mmxp;

namespace {

MmxpPacket packet(int type, const ByteWriter& writer) { return MmxpPacket(type, writer.data()); }

// Keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255; a caller that needs a range check
// must make it first.
uint8_t u8(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint32_t u32(int v) { return static_cast<uint32_t>(v); }

// Packets that carry nothing but their subcode.
MmxpPacket subcodeU8(int type, int subcode) { return packet(type, ByteWriter().writeU8(u8(subcode))); }
// With a subcode below 256 this serializes to the same bytes as subcodeU8(): the single byte 03 is
// padded to 03 00 00 00. Unpadded frames and payload comparisons still tell the two apart.
MmxpPacket subcodeU32(int type, int subcode) { return packet(type, ByteWriter().writeU32(u32(subcode))); }

// u8 byte length, then the UTF-8 bytes, no terminating zero.
void writePath(ByteWriter& writer, const QString& path) {
    // Converted first because the length counts bytes, not characters: "é" is one character and
    // two bytes.
    const QByteArray utf8 = path.toUtf8();
    // The length byte could not describe a longer path. Paths come from listings and the operator,
    // so refuse the request rather than end the program.
    if (utf8.size() > 0xFF)
        throwError<format_error>(fmt::format("Path too long for a request: {} bytes", utf8.size()));
    writer.writeU8(static_cast<uint8_t>(utf8.size()));
    writer.writeBytes(std::span(reinterpret_cast<const std::byte*>(utf8.constData()), static_cast<size_t>(utf8.size())));
}

}  // namespace

MmxpPacket MmxpPacketFactory::featuresRequest() const { return subcodeU32(command::kIdentification, identification::kFeatures); }
MmxpPacket MmxpPacketFactory::lineCapabilitiesRequest() const { return subcodeU32(command::kIdentification, identification::kLineCapabilities); }
MmxpPacket MmxpPacketFactory::idRequest() const { return subcodeU32(command::kIdentification, identification::kId); }
MmxpPacket MmxpPacketFactory::versionNameRequest() const { return subcodeU32(command::kIdentification, identification::kVersionName); }

MmxpPacket MmxpPacketFactory::rebootRequest() const { return subcodeU32(command::kReboot, reboot::kReboot); }

MmxpPacket MmxpPacketFactory::closeStreamRequest(int stream) const {
    // Stream 2 gives 02 04 00: the last byte fills the spare place that a stream packet has before
    // its data.
    return packet(command::kStreamControl, ByteWriter().writeU8(u8(stream)).writeU8(u8(stream_op::kEnd)).writeU8(0));
}

MmxpPacket MmxpPacketFactory::changeStateRequest(int state) const {
    return packet(command::kState, ByteWriter().writeU8(state::kChangeState).writeU8(u8(state)));
}
MmxpPacket MmxpPacketFactory::statusRequest() const { return subcodeU8(command::kState, state::kStatus); }
MmxpPacket MmxpPacketFactory::extendedStatusRequest() const { return subcodeU8(command::kState, state::kExtendedStatus); }

MmxpPacket MmxpPacketFactory::readSettingsRequest(int offset, int length) const {
    // Offset 256 and length 64 give 01 00 01 00 00 40 00 00 00, nine bytes that serialize() pads
    // to ten.
    return packet(command::kSettings, ByteWriter().writeU8(settings::kReadSettings).writeU32(u32(offset)).writeU32(u32(length)));
}

MmxpPacket MmxpPacketFactory::writeSettingsRequest(int offset, const byte_array& piece) const {
    // The piece runs to the end of the payload without a length of its own. Behind the five bytes
    // of subcode and offset, an even piece makes the payload odd, so serialize() adds a zero: 2
    // bytes of data give 7, sent as 8.
    return packet(command::kSettings, ByteWriter().writeU8(settings::kWriteSettings).writeU32(u32(offset)).writeBytes(piece));
}

MmxpPacket MmxpPacketFactory::commitSettingsRequest(int size) const {
    return packet(command::kSettings, ByteWriter().writeU8(settings::kCommitSettings).writeU32(u32(size)));
}

MmxpPacket MmxpPacketFactory::readAreaRequest(int area, int offset, int length) const {
    return packet(command::kSettings, ByteWriter().writeU8(settings::kReadArea).writeU8(u8(area)).writeU32(u32(offset)).writeU32(u32(length)));
}

MmxpPacket MmxpPacketFactory::writeAreaRequest(int area, int offset, const byte_array& piece) const {
    // One byte more than in writeSettingsRequest() precedes the piece, so here a piece of odd size
    // is the one that gets padded.
    return packet(command::kSettings, ByteWriter().writeU8(settings::kWriteArea).writeU8(u8(area)).writeU32(u32(offset)).writeBytes(piece));
}

MmxpPacket MmxpPacketFactory::commitAreaRequest(int area, int size) const {
    return packet(command::kSettings, ByteWriter().writeU8(settings::kCommitArea).writeU8(u8(area)).writeU32(u32(size)));
}

MmxpPacket MmxpPacketFactory::openDirectoryRequest(const QString& path) const {
    ByteWriter writer;
    writer.writeU8(mftp::kOpenDirectory);
    writePath(writer, path);
    return packet(command::kMftp, writer);
}

MmxpPacket MmxpPacketFactory::filelistRequest() const { return subcodeU8(command::kMftp, mftp::kFilelist); }

MmxpPacket MmxpPacketFactory::fileRequest(const QString& path, uint32_t offset, uint32_t size) const {
    ByteWriter writer;
    // The fixed fields come first and the path of varying length last, so offset and size sit at
    // bytes 1 and 5 whatever the path.
    writer.writeU8(mftp::kFile).writeU32(offset).writeU32(size);
    writePath(writer, path);
    return packet(command::kMftp, writer);
}

MmxpPacket MmxpPacketFactory::eraseAllRequest() const { return subcodeU8(command::kMftp, mftp::kEraseAll); }
MmxpPacket MmxpPacketFactory::freeSpaceRequest() const { return subcodeU8(command::kMftp, mftp::kFreeSpace); }

MmxpPacket MmxpPacketFactory::datastreamRequest(int sqnum, bool plainStream, bool secondFlag) const {
    // The flags are separate bits and combine freely: plain alone gives 1, second alone 2, both 3.
    const uint32_t mode = (plainStream ? datastream::kPlainStreamMode : 0u) | (secondFlag ? datastream::kSecondFlagMode : 0u);
    return packet(command::kDatastream,
                  ByteWriter().writeU32(datastream::kStream).writeU32(u32(sqnum)).writeU32(datastream::kOpenEnd).writeU32(mode));
}

MmxpPacket MmxpPacketFactory::sqnumRequest() const { return subcodeU32(command::kDatastream, datastream::kSqnum); }
MmxpPacket MmxpPacketFactory::resetDatastorageRequest() const { return subcodeU32(command::kDatastream, datastream::kResetStorage); }
MmxpPacket MmxpPacketFactory::offsetCalibrationStageRequest() const { return sqnumRequest(); }

// The one request of its type whose subcode is four bytes wide.
MmxpPacket MmxpPacketFactory::startOffsetCalibrationRequest() const { return subcodeU32(command::kCalibration, calibration::kStartOffsetCalibration); }
MmxpPacket MmxpPacketFactory::resetCalibrationsRequest() const { return subcodeU8(command::kCalibration, calibration::kResetCalibrations); }
MmxpPacket MmxpPacketFactory::sensorSignalRequest() const { return subcodeU8(command::kCalibration, calibration::kSensorSignal); }

MmxpPacket MmxpPacketFactory::writeCalibrationOffsetRequest(int channel, int offset) const {
    // A negative offset travels as its two's complement: -2 becomes FE FF FF FF.
    return packet(command::kCalibration, ByteWriter().writeU8(calibration::kWriteOffset).writeU8(u8(channel)).writeU32(u32(offset)));
}

MmxpPacket MmxpPacketFactory::writeCalibrationScaleRequest(int channel, unsigned int coefficient) const {
    return packet(command::kCalibration, ByteWriter().writeU8(calibration::kWriteScale).writeU8(u8(channel)).writeU32(coefficient));
}

MmxpPacket MmxpPacketFactory::readCalibrationOffsetRequest(int channel) const {
    return packet(command::kCalibration, ByteWriter().writeU8(calibration::kReadOffset).writeU8(u8(channel)));
}

MmxpPacket MmxpPacketFactory::readCalibrationScaleRequest(int channel) const {
    return packet(command::kCalibration, ByteWriter().writeU8(calibration::kReadScale).writeU8(u8(channel)));
}

MmxpPacket MmxpPacketFactory::voltagePointRequest(int first, int second, double volts) const {
    // Truncation goes toward zero: 1.5 gives 98304, on the wire 00 80 01 00, and -0.5 gives
    // -32768, which is FFFF8000 after the cut to 32 bits.
    const double scaled = std::trunc(volts * 65536.0);
    // Converting NaN or a value outside the 64-bit range would be undefined.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
        throwError<format_error>(fmt::format("Voltage out of range: {}", volts));
    // Through int64_t first, since casting a negative double straight to an unsigned type is
    // undefined. The mask drops whole multiples of 65536 volts, so 65536.0 is sent as 0.
    const auto fixed = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)) & 0xFFFFFFFFu);
    return packet(command::kCalibration, ByteWriter().writeU8(calibration::kVoltagePoint).writeU8(u8(second)).writeU8(u8(first)).writeU32(fixed));
}

MmxpPacket MmxpPacketFactory::firmwareBeginRequest(int target, int size) const {
    return packet(command::kGpsFirmware, ByteWriter().writeU8(gps_firmware::kBegin).writeU32(u32(target)).writeU32(u32(size)));
}

MmxpPacket MmxpPacketFactory::firmwareDataRequest(const byte_array& piece) const {
    // Three zero bytes widen the subcode to four, so the piece begins at offset 4 and one of even
    // size needs no padding.
    return packet(command::kGpsFirmware, ByteWriter().writeU8(gps_firmware::kData).writeU8(0).writeU8(0).writeU8(0).writeBytes(piece));
}

MmxpPacket MmxpPacketFactory::firmwareEndRequest() const { return subcodeU8(command::kGpsFirmware, gps_firmware::kEnd); }
