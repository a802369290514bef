/*
 * Picks the services a simulated recorder has from its type code, builds them and registers them
 * with the model as command handlers. install() reads the type and the feature word from the
 * model's identity, so that identity has to be set before the call. Status works on the state
 * object made here, and the file service and the live recording work on one card.
 * restartRecording() later exchanges just the live recording and the file handler, leaving the
 * other services as they are.
 */
#include "simrecorderfeatures.h"

bool SimRecorderFeatures::hasExtendedStatus(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

bool SimRecorderFeatures::hasDatastream(uint32_t typeCode) {
    return typeCode == 202 || typeCode == 203 || typeCode == 204 || typeCode == 210;
}

bool SimRecorderFeatures::hasTimetable(uint32_t typeCode) {
    return typeCode == 120 || typeCode == 202 || typeCode == 203 || typeCode == 204;
}

// Narrower than hasCalibration(): type 210 calibrates too, but is left out here, so its command 9
// is not checked for the stage question.
bool SimRecorderFeatures::hasOffsetCalibration(uint32_t typeCode) { return typeCode == 202 || typeCode == 203; }

bool SimRecorderFeatures::hasCalibration(uint32_t typeCode) { return hasOffsetCalibration(typeCode) || typeCode == 210; }

SimRecorderFeatures SimRecorderFeatures::install(RecorderModel& model, SimRecorderState::Clock clock, int storedMinutes,
                                                 const SimRecordingConfig& recording) {
    const uint32_t type = model.identity().typeCode;
    SimRecorderFeatures features;
    features.state = std::make_shared<SimRecorderState>(clock);
    features.status = std::make_shared<SimStatusService>(features.state, hasExtendedStatus(type));
    // Built before the settings service, which is handed this pointer; for a type without a
    // timetable the pointer stays empty.
    if (hasTimetable(type))
        features.areas = std::make_shared<SimMemoryAreas>(
            std::map<int, byte_array>{{mmxp::settings::kTimetableArea, SimMemoryAreas::defaultTimetable()}});
    features.settings = std::make_shared<SimSettingsService>(SimSettingsService::initialBlock(type, recording.station), features.areas);
    // Each handler captures its own shared pointer, not `features`, which is a local object
    // returned by value.
    model.setHandler(mmxp::command::kState, [status = features.status](const MmxpPacket& r) { return status->handle(r); });
    model.setHandler(mmxp::command::kSettings, [settings = features.settings](const MmxpPacket& r) { return settings->handle(r); });
    if (hasCalibration(type)) {
        features.calibration = std::make_shared<SimCalibrationService>(clock);
        const auto calibration = features.calibration;
        model.setHandler(mmxp::command::kCalibration, [calibration](const MmxpPacket& r) { return calibration->handleCalibration(r); });
        model.setHandler(mmxp::command::kGpsFirmware, [calibration](const MmxpPacket& r) { return calibration->handleFirmware(r); });
    }
    if (hasDatastream(type)) {
        features.datastream = std::make_shared<SimDatastreamService>(clock, storedMinutes, recording);
        model.addPushSource(features.datastream);
    }
    // Command 9 carries the data stream and, with the very bytes of the sequence number question,
    // the calibration stage question: while an offset calibration runs, that question gets the stage.
    if (features.datastream || (features.calibration && hasOffsetCalibration(type))) {
        // Null for type 210, which has a calibration service but whose command 9 goes straight to
        // the data stream.
        const auto stages = hasOffsetCalibration(type) ? features.calibration : nullptr;
        // The model is captured by reference because the current connection is known only when a
        // request arrives; the model must therefore stay at the same address while this handler is
        // in use.
        model.setHandler(mmxp::command::kDatastream, [datastream = features.datastream, stages, &model](const MmxpPacket& r) {
            if (stages)
                if (auto answer = stages->stageAnswer(r))
                    return std::vector<MmxpPacket>{*answer};
            if (datastream)
                return datastream->handle(r, model.currentConnection());
            return std::vector<MmxpPacket>{RecorderModel::nak(r)};
        });
    }
    // The feature word decides about the card, not the type, so the two file members are either
    // both set or both empty.
    if (model.identity().features & mmxp::feature_bit::mask(mmxp::feature_bit::kFilesystem)) {
        // The Morvel-18 stores its own block format; the Morvel-8 family miniSEED.
        features.storage = SimStorage::defaultCard({}, type == 18 ? SimStorage::RecordingFormat::Morvel18 : SimStorage::RecordingFormat::Miniseed);
        features.mftp = std::make_shared<SimMftpService>(features.storage);
        if (type == 18 && recording.fileSeconds > 0) {
            // The recording starts in the past: with 60 stored minutes, 3600 s before the clock's
            // present. Widening to int64_t before multiplying keeps the product out of int range
            // limits.
            const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count() -
                                SimRecorderState::kGpsEpochOffset;
            features.liveRecording =
                std::make_shared<SimLiveRecording>(features.storage, clock, recording, now - int64_t{storedMinutes} * 60);
        }
        // `live` is empty unless a recording was started above. It catches up before the request
        // is handled; in the other order the answer would come from the card as the previous
        // request left it.
        model.setHandler(mmxp::command::kMftp, [mftp = features.mftp, live = features.liveRecording](const MmxpPacket& r) {
            if (live)
                live->catchUp();
            return mftp->handle(r);
        });
    }
    return features;
}

// Does nothing without a card and file service. Unlike install(), it tests neither the type nor
// fileSeconds, so the caller decides whether a recording belongs here.
void SimRecorderFeatures::restartRecording(RecorderModel& model, SimRecorderState::Clock clock, const SimRecordingConfig& recording) {
    if (!storage || !mftp)
        return;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count() - SimRecorderState::kGpsEpochOffset;
    liveRecording = std::make_shared<SimLiveRecording>(storage, clock, recording, now);
    // The earlier handler holds its own pointer to the old recording, so assigning the member
    // alone would not reach it; the handler has to be set anew.
    model.setHandler(mmxp::command::kMftp, [mftp = mftp, live = liveRecording](const MmxpPacket& r) {
        live->catchUp();
        return mftp->handle(r);
    });
}
