#include "simrecorderfeatures.h"

bool SimRecorderFeatures::hasExtendedStatus(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

bool SimRecorderFeatures::hasDatastream(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

SimRecorderFeatures SimRecorderFeatures::install(RecorderModel& model, SimRecorderState::Clock clock, int storedMinutes) {
    const uint32_t type = model.identity().typeCode;
    SimRecorderFeatures features;
    features.state = std::make_shared<SimRecorderState>(clock);
    features.status = std::make_shared<SimStatusService>(features.state, hasExtendedStatus(type));
    features.settings = std::make_shared<SimSettingsService>(SimSettingsService::initialBlock(type));
    model.setHandler(SimStatusService::kCommand, [status = features.status](const MmxpPacket& r) { return status->handle(r); });
    model.setHandler(SimSettingsService::kCommand, [settings = features.settings](const MmxpPacket& r) { return settings->handle(r); });
    if (hasDatastream(type)) {
        features.datastream = std::make_shared<SimDatastreamService>(clock, storedMinutes);
        model.setHandler(SimDatastreamService::kCommand, [datastream = features.datastream, &model](const MmxpPacket& r) {
            return datastream->handle(r, model.currentConnection());
        });
        model.addPushSource(features.datastream);
    }
    return features;
}
