#pragma once

#include "recordermodel.h"
#include "simdatastreamservice.h"
#include "simrecorderstate.h"
#include "simsettingsservice.h"
#include "simstatusservice.h"

#include <memory>

// The recorder's side of the status, settings and data stream features, installed as handlers of
// a recorder model. The handlers share these objects, so they live as long as the model.
struct SimRecorderFeatures {
    std::shared_ptr<SimRecorderState> state;
    std::shared_ptr<SimStatusService> status;
    std::shared_ptr<SimSettingsService> settings;
    // Only recorders of the Morvel-8 family have a data storage to stream.
    std::shared_ptr<SimDatastreamService> datastream;

    // The Morvel-8 family answers extended status requests; other types refuse them.
    static bool hasExtendedStatus(uint32_t typeCode);
    static bool hasDatastream(uint32_t typeCode);

    // State, status, settings and, where the type has one, the data storage with `storedMinutes`
    // of recording, for the model's recorder type.
    static SimRecorderFeatures install(RecorderModel& model,
                                       SimRecorderState::Clock clock = [] { return std::chrono::system_clock::now(); },
                                       int storedMinutes = SimDatastreamService::kDefaultStoredMinutes);
};
