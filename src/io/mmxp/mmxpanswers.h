#pragma once

#include "common/bytes.h"

#include <QString>
#include <cstdint>
#include <stdexcept>

// Readers of the recorder's answers to the requests of MmxpPacketFactory, each taking the answer's
// payload (MmxpPacket::data()). Fields are read little-endian in order; bytes after the last field
// (the frame's padding included) are ignored. An answer shorter than its layout makes the reader
// throw StreamEndException; a wrong echo or a too short answer where the layout names one throws
// answer_error (a std::runtime_error) with the fixed text given below.

// The answer arrived but does not say what its request asks for.
struct answer_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// featuresRequest: u32 echo 1 ("Invalid features response"); u8 skipped; u32 feature bits.
struct FeaturesAnswer {
    uint32_t featureBits = 0;
    static FeaturesAnswer read(const byte_array& payload);
};

// idRequest: u32 echo 4 ("Invalid ID response"); u32 type; u32 serial; u16 type revision;
// u16 firmware version; 16-byte name.
struct IdAnswer {
    uint32_t deviceType = 0;
    uint32_t serialNumber = 0;
    uint16_t typeRevision = 0;
    uint16_t firmwareVersion = 0;
    // The bytes of the field up to its first zero byte (all 16 when there is none), as UTF-8.
    QString deviceName;
    static IdAnswer read(const byte_array& payload);
    bool operator==(const IdAnswer&) const = default;
};

// versionNameRequest: u8 length n, then n bytes of UTF-8.
struct VersionNameAnswer {
    QString versionTag;
    static VersionNameAnswer read(const byte_array& payload);
};

// statusRequest / extendedStatusRequest: u32 answer id, then an MDXF container to the end.
// The caller checks the id.
struct StatusAnswer {
    uint32_t answerId = 0;
    byte_array container;
    static StatusAnswer read(const byte_array& payload);
};

// filelistRequest: at least 2 bytes ("Truncated filelist response"); byte 1 is the stream number.
struct FilelistAnswer {
    int stream = 0;
    static FilelistAnswer read(const byte_array& payload);
};

// fileRequest: not empty ("Truncated file stream response"); byte 1 is the stream number.
struct FileStreamAnswer {
    int stream = 0;
    static FileStreamAnswer read(const byte_array& payload);
};

// freeSpaceRequest: u8 skipped; u32 free space in 512-byte blocks.
struct FreeSpaceAnswer {
    uint32_t freeBlocks = 0;
    uint64_t freeBytes() const;
    static FreeSpaceAnswer read(const byte_array& payload);
};

// datastreamRequest: not empty ("Truncated datastream response"); u32 skipped; u32 stream number.
struct DatastreamAnswer {
    uint32_t stream = 0;
    static DatastreamAnswer read(const byte_array& payload);
};

// sqnumRequest: u32 echo 4 ("Invalid response for datastream sqnum request"); u32 sequence number.
struct SqnumAnswer {
    uint32_t sqnum = 0;
    static SqnumAnswer read(const byte_array& payload);
};

// offsetCalibrationStageRequest: u8 skipped; u8 current stage; u8 maximum stage. A maximum of 0
// ("Invalid offset calibration stage response") is the sequence number's answer to the same bytes,
// read as stages: taken as progress it would read as the last stage.
struct OffsetCalibrationStageAnswer {
    int currentStage = 0;
    int maximumStage = 0;
    static OffsetCalibrationStageAnswer read(const byte_array& payload);
};

// readCalibrationOffsetRequest: i32 offset.
struct CalibrationOffsetAnswer {
    int32_t offset = 0;
    static CalibrationOffsetAnswer read(const byte_array& payload);
};

// readCalibrationScaleRequest: u32 coefficient.
struct CalibrationScaleAnswer {
    uint32_t coefficient = 0;
    static CalibrationScaleAnswer read(const byte_array& payload);
};
