#pragma once

#include "recordermodel.h"
#include "simmftpservice.h"
#include "simstorage.h"
#include "simrecorderstate.h"
#include "simsettingsservice.h"
#include "simstatusservice.h"

#include <memory>

// The recorder's side of the status and settings features, installed as handlers of a recorder
// model. The handlers share these objects, so they live as long as the model.
struct SimRecorderFeatures {
    std::shared_ptr<SimRecorderState> state;
    std::shared_ptr<SimStatusService> status;
    std::shared_ptr<SimSettingsService> settings;
    // The card and its file service, for recorders whose feature word offers the file system.
    std::shared_ptr<SimStorage> storage;
    std::shared_ptr<SimMftpService> mftp;

    static constexpr uint32_t kFilesystemFeatureBit = 1u << 10;

    // The Morvel-8 family answers extended status requests; other types refuse them.
    static bool hasExtendedStatus(uint32_t typeCode);

    // State, status and settings for the model's recorder type; the file system when its feature
    // bit is set.
    static SimRecorderFeatures install(RecorderModel& model,
                                       SimRecorderState::Clock clock = [] { return std::chrono::system_clock::now(); });
};
