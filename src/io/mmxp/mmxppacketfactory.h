#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"
#include "io/mmxp/mmxpprotocol.h"

#include <QString>

// Builds every request sent to a recorder, with the numbers of mmxpprotocol.h. Stateless: device tasks create one on their stack.
// All payload numbers are little-endian; integer arguments that land in a u8 field give their low
// 8 bits, those that land in a u32 field their low 32 bits.
class MmxpPacketFactory {
public:
    MmxpPacketFactory() = default;
    virtual ~MmxpPacketFactory() = default;

    // Type 63, identification.
    MmxpPacket featuresRequest() const;
    MmxpPacket lineCapabilitiesRequest() const;
    MmxpPacket idRequest() const;
    MmxpPacket versionNameRequest() const;

    // Type 62.
    MmxpPacket rebootRequest() const;

    // Type 61: the end-of-stream mark, as the recorder itself sends it.
    MmxpPacket closeStreamRequest(int stream) const;

    // Type 7, state and status.
    MmxpPacket changeStateRequest(int state) const;
    MmxpPacket statusRequest() const;
    MmxpPacket extendedStatusRequest() const;

    // Type 5, settings block and numbered memory areas.
    MmxpPacket readSettingsRequest(int offset, int length) const;
    MmxpPacket writeSettingsRequest(int offset, const byte_array& piece) const;
    MmxpPacket commitSettingsRequest(int size) const;
    MmxpPacket readAreaRequest(int area, int offset, int length) const;
    MmxpPacket writeAreaRequest(int area, int offset, const byte_array& piece) const;
    MmxpPacket commitAreaRequest(int area, int size) const;

    // Type 6, MFTP. A path longer than 255 bytes of UTF-8 throws format_error.
    MmxpPacket openDirectoryRequest(const QString& path) const;
    MmxpPacket filelistRequest() const;
    MmxpPacket fileRequest(const QString& path, uint32_t offset, uint32_t size) const;
    MmxpPacket eraseAllRequest() const;
    MmxpPacket freeSpaceRequest() const;

    // Type 9, data stream and data storage.
    MmxpPacket datastreamRequest(int sqnum, bool plainStream, bool secondFlag) const;
    MmxpPacket sqnumRequest() const;
    MmxpPacket resetDatastorageRequest() const;
    // The same bytes as sqnumRequest(); only the answer is read differently.
    MmxpPacket offsetCalibrationStageRequest() const;

    // Type 16, calibration.
    MmxpPacket startOffsetCalibrationRequest() const;
    MmxpPacket resetCalibrationsRequest() const;
    MmxpPacket sensorSignalRequest() const;
    MmxpPacket writeCalibrationOffsetRequest(int channel, int offset) const;
    MmxpPacket writeCalibrationScaleRequest(int channel, unsigned int coefficient) const;
    MmxpPacket readCalibrationOffsetRequest(int channel) const;
    MmxpPacket readCalibrationScaleRequest(int channel) const;
    // Note the order on the wire: `second` before `first`. The voltage travels as signed 16.16 fixed
    // point (low 32 bits of the truncated product); NaN or a product beyond 64 bits throws format_error.
    MmxpPacket voltagePointRequest(int first, int second, double volts) const;

    // Type 17, GPS receiver firmware upload.
    MmxpPacket firmwareBeginRequest(int target, int size) const;
    MmxpPacket firmwareDataRequest(const byte_array& piece) const;
    MmxpPacket firmwareEndRequest() const;
};
