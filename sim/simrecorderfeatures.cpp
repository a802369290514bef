#include "simrecorderfeatures.h"

bool SimRecorderFeatures::hasExtendedStatus(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

SimRecorderFeatures SimRecorderFeatures::install(RecorderModel& model, SimRecorderState::Clock clock) {
    const uint32_t type = model.identity().typeCode;
    SimRecorderFeatures features;
    features.state = std::make_shared<SimRecorderState>(std::move(clock));
    features.status = std::make_shared<SimStatusService>(features.state, hasExtendedStatus(type));
    features.settings = std::make_shared<SimSettingsService>(SimSettingsService::initialBlock(type));
    model.setHandler(SimStatusService::kCommand, [status = features.status](const MmxpPacket& r) { return status->handle(r); });
    model.setHandler(SimSettingsService::kCommand, [settings = features.settings](const MmxpPacket& r) { return settings->handle(r); });
    if (model.identity().features & kFilesystemFeatureBit) {
        features.storage = SimStorage::defaultCard();
        features.mftp = std::make_shared<SimMftpService>(features.storage);
        model.setHandler(SimMftpService::kCommand, [mftp = features.mftp](const MmxpPacket& r) { return mftp->handle(r); });
    }
    return features;
}
