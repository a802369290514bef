#include "simrecorderfeatures.h"

bool SimRecorderFeatures::hasExtendedStatus(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

bool SimRecorderFeatures::hasTimetable(uint32_t typeCode) {
    return typeCode == 120 || typeCode == 202 || typeCode == 203 || typeCode == 204;
}

bool SimRecorderFeatures::hasOffsetCalibration(uint32_t typeCode) { return typeCode == 202 || typeCode == 203; }

bool SimRecorderFeatures::hasCalibration(uint32_t typeCode) { return hasOffsetCalibration(typeCode) || typeCode == 210; }

SimRecorderFeatures SimRecorderFeatures::install(RecorderModel& model, SimRecorderState::Clock clock) {
    const uint32_t type = model.identity().typeCode;
    SimRecorderFeatures features;
    features.state = std::make_shared<SimRecorderState>(clock);
    features.status = std::make_shared<SimStatusService>(features.state, hasExtendedStatus(type));
    if (hasTimetable(type))
        features.areas = std::make_shared<SimMemoryAreas>(
            std::map<int, byte_array>{{SimMemoryAreas::kTimetableArea, SimMemoryAreas::defaultTimetable()}});
    features.settings = std::make_shared<SimSettingsService>(SimSettingsService::initialBlock(type), features.areas);
    model.setHandler(SimStatusService::kCommand, [status = features.status](const MmxpPacket& r) { return status->handle(r); });
    model.setHandler(SimSettingsService::kCommand, [settings = features.settings](const MmxpPacket& r) { return settings->handle(r); });
    if (hasCalibration(type)) {
        features.calibration = std::make_shared<SimCalibrationService>(clock);
        const auto calibration = features.calibration;
        model.setHandler(SimCalibrationService::kCalibrationCommand, [calibration](const MmxpPacket& r) { return calibration->handleCalibration(r); });
        model.setHandler(SimCalibrationService::kFirmwareCommand, [calibration](const MmxpPacket& r) { return calibration->handleFirmware(r); });
    }
    // Only the stage question of command 9 is answered here; the data stream shares the command.
    if (hasOffsetCalibration(type)) {
        model.setHandler(SimCalibrationService::kStageCommand, [calibration = features.calibration](const MmxpPacket& r) {
            if (auto answer = calibration->stageAnswer(r))
                return std::vector<MmxpPacket>{*answer};
            return std::vector<MmxpPacket>{RecorderModel::nak(r)};
        });
    }
    if (model.identity().features & kFilesystemFeatureBit) {
        features.storage = SimStorage::defaultCard();
        features.mftp = std::make_shared<SimMftpService>(features.storage);
        model.setHandler(SimMftpService::kCommand, [mftp = features.mftp](const MmxpPacket& r) { return mftp->handle(r); });
    }
    return features;
}
