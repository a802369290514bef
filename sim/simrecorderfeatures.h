#pragma once

#include "recordermodel.h"
#include "simcalibrationservice.h"
#include "simdatastreamservice.h"
#include "simliverecording.h"
#include "simmemoryareas.h"
#include "simmftpservice.h"
#include "simstorage.h"
#include "simrecorderstate.h"
#include "simsettingsservice.h"
#include "simstatusservice.h"

#include <memory>

// The recorder's side of the status, settings, data stream, timetable and calibration features,
// installed as handlers of a recorder model. The handlers share these objects, so they live as
// long as the model. Types without one of them leave its member empty.
struct SimRecorderFeatures {
    std::shared_ptr<SimRecorderState> state;
    std::shared_ptr<SimStatusService> status;
    std::shared_ptr<SimSettingsService> settings;
    // Only recorders of the Morvel-8 family have a data storage to stream.
    std::shared_ptr<SimDatastreamService> datastream;
    std::shared_ptr<SimMemoryAreas> areas;
    std::shared_ptr<SimCalibrationService> calibration;
    // The card and its file service, for recorders whose feature word offers the file system.
    std::shared_ptr<SimStorage> storage;
    std::shared_ptr<SimMftpService> mftp;
    // A Morvel-18 told to record (SimRecordingConfig::fileSeconds): its files grow on the card.
    std::shared_ptr<SimLiveRecording> liveRecording;

    // A Morvel-18 started again on another clock (one that went back): a new recording on the same
    // card from that clock's present on, beside the files already there. Only while no server
    // serves the model: its handlers are not swapped under a running one.
    void restartRecording(RecorderModel& model, SimRecorderState::Clock clock, const SimRecordingConfig& recording);

    // The Morvel-8 family answers extended status requests; other types refuse them.
    static bool hasExtendedStatus(uint32_t typeCode);
    static bool hasDatastream(uint32_t typeCode);
    // Types that keep a timetable in memory area 1.
    static bool hasTimetable(uint32_t typeCode);
    // Morvel-8 offset calibration and GPS firmware upload (202, 203), Morvel-8L channel
    // calibration (210).
    static bool hasCalibration(uint32_t typeCode);
    static bool hasOffsetCalibration(uint32_t typeCode);

    // Everything the model's recorder type has, and the file system when its feature bit is set:
    // the calibration stages and the data storage follow `clock`, and the storage starts with
    // `storedMinutes` of `recording` (whose station code the settings name too). A Morvel-18 with a
    // file length in `recording` records on its card, from `storedMinutes` before now on.
    static SimRecorderFeatures install(RecorderModel& model,
                                       SimRecorderState::Clock clock = [] { return std::chrono::system_clock::now(); },
                                       int storedMinutes = SimDatastreamService::kDefaultStoredMinutes,
                                       const SimRecordingConfig& recording = SimRecordingConfig());
};
