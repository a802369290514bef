#pragma once

#include <cstddef>
#include <cstdint>

// The numbers of the recorder protocol, named once for the program and the simulated recorder:
// frame bytes, packet types, command codes with their subcodes, stream operations and the bits of
// the feature word.
namespace mmxp {

inline constexpr std::byte kStartByte{0x55};
// A response's type is the request's command code with this bit set when the recorder refuses.
inline constexpr int kNakBit = 0x80;
inline constexpr int kCommandMask = 0x7F;

// Types of the packets a recorder sends on its own to carry a stream.
namespace packet_type {
// "=": stream number, operation, one spare byte, then the data.
inline constexpr int kStream = 0x3D;
// ";": data of stream 0, more to come.
inline constexpr int kStreamData = 0x3B;
// ":": data of stream 0, and its end.
inline constexpr int kStreamEnd = 0x3A;
} // namespace packet_type

// The operation byte of a stream packet.
namespace stream_op {
inline constexpr int kContinues = 1;
inline constexpr int kEnd = 4;
} // namespace stream_op

// Command codes: the type of a request and of its answer.
namespace command {
inline constexpr int kSettings = 5;
inline constexpr int kMftp = 6;
inline constexpr int kState = 7;
inline constexpr int kDatastream = 9;
inline constexpr int kCalibration = 16;
inline constexpr int kGpsFirmware = 17;
// The host ends a stream with the very packet type the recorder streams with.
inline constexpr int kStreamControl = packet_type::kStream;
inline constexpr int kReboot = 62;
inline constexpr int kIdentification = 63;
} // namespace command

// Subcodes (u32) of command::kIdentification, echoed by the answers that are read.
namespace identification {
inline constexpr uint32_t kFeatures = 1;
inline constexpr uint32_t kLineCapabilities = 3;
inline constexpr uint32_t kId = 4;
inline constexpr uint32_t kVersionName = 6;
// Width of the device name field of the ID answer.
inline constexpr size_t kNameWidth = 16;
} // namespace identification

// Subcode (u32) of command::kReboot.
namespace reboot {
inline constexpr uint32_t kReboot = 1;
} // namespace reboot

// Subcodes (u8) of command::kState; the status answers start with the id of what they hold.
namespace state {
inline constexpr uint8_t kChangeState = 1;
inline constexpr uint8_t kStatus = 2;
inline constexpr uint8_t kExtendedStatus = 3;
} // namespace state

// Subcodes (u8) of command::kSettings: the settings block and the numbered memory areas.
namespace settings {
inline constexpr uint8_t kReadSettings = 1;
inline constexpr uint8_t kWriteSettings = 2;
inline constexpr uint8_t kCommitSettings = 3;
inline constexpr uint8_t kReadArea = 16;
inline constexpr uint8_t kWriteArea = 17;
inline constexpr uint8_t kCommitArea = 18;
// The memory area holding the binary timetable.
inline constexpr int kTimetableArea = 1;
} // namespace settings

// Subcodes (u8) of command::kMftp, and the flags of a listing entry.
namespace mftp {
inline constexpr uint8_t kFilelist = 3;
inline constexpr uint8_t kOpenDirectory = 4;
inline constexpr uint8_t kFile = 5;
inline constexpr uint8_t kEraseAll = 6;
inline constexpr uint8_t kFreeSpace = 7;
inline constexpr uint32_t kDirectoryFlag = 1u << 0;
inline constexpr uint32_t kEventsFlag = 1u << 1;
// Free space is counted in blocks of this many bytes.
inline constexpr uint64_t kBlockSize = 512;
} // namespace mftp

// Subcodes (u32) of command::kDatastream, and the mode word of a stream request.
namespace datastream {
inline constexpr uint32_t kStream = 3;
inline constexpr uint32_t kSqnum = 4;
inline constexpr uint32_t kResetStorage = 5;
// Asked with the very bytes of the sequence number question; only the answer differs.
inline constexpr uint32_t kOffsetCalibrationStage = kSqnum;
// Blocks go out as they are; otherwise each starts with its u32 sequence number.
inline constexpr uint32_t kPlainStreamMode = 1u << 0;
inline constexpr uint32_t kSecondFlagMode = 1u << 1;
// The third field of a stream request.
inline constexpr uint32_t kOpenEnd = 0xFFFFFFFFu;
} // namespace datastream

// Subcodes of command::kCalibration: a u32 for kStartOffsetCalibration, a u8 for the others.
namespace calibration {
inline constexpr uint8_t kStartOffsetCalibration = 1;
inline constexpr uint8_t kResetCalibrations = 3;
inline constexpr uint8_t kSensorSignal = 6;
inline constexpr uint8_t kWriteOffset = 17;
inline constexpr uint8_t kWriteScale = 18;
inline constexpr uint8_t kReadOffset = 19;
inline constexpr uint8_t kReadScale = 20;
inline constexpr uint8_t kVoltagePoint = 48;
} // namespace calibration

// Subcodes (u8) of command::kGpsFirmware and the targets of an upload.
namespace gps_firmware {
inline constexpr uint8_t kBegin = 16;
inline constexpr uint8_t kData = 17;
inline constexpr uint8_t kEnd = 18;
inline constexpr int kTargetFirst = 0x10000;
inline constexpr int kTargetSecond = 0x10001;
} // namespace gps_firmware

// Bits of the feature word that the identification's features answer carries; a feature bit is
// also the id under which its feature factory is asked.
namespace feature_bit {
inline constexpr int kStatus = 1;
inline constexpr int kDatastream = 9;
inline constexpr int kFilesystem = 10;
inline constexpr int kPtp = 14;
inline constexpr int kGpsFirmwareUpdate = 15;
inline constexpr int kSensorsPowerSwitch = 17;

constexpr uint32_t mask(int bit) { return 1u << bit; }
} // namespace feature_bit

} // namespace mmxp
