#pragma once

#include "simrecorderfeatures.h"
#include "simserver.h"

#include <QString>
#include <memory>
#include <vector>

// A simulated Morvel-8 on a loopback port of its own, recording three channels at 1000 Hz on the
// real clock, with a minute already in its storage.
struct SimulatedRecorder {
    explicit SimulatedRecorder(uint32_t serial, int storedMinutes = 1, const std::string& station = "SIM01") {
        RecorderIdentity identity;
        identity.typeCode = 202;
        identity.serialNumber = serial;
        identity.features = RecorderIdentity::kTypicalMorvel8Features;
        SimRecordingConfig recording;
        recording.station = station;
        recording.rate = 1000;
        model = std::make_shared<RecorderModel>(identity);
        features = SimRecorderFeatures::install(*model, [] { return std::chrono::system_clock::now(); }, storedMinutes, recording);
        server = std::make_unique<SimServer>(model, "127.0.0.1", 0);
        server->start();
    }
    ~SimulatedRecorder() { server->stop(); }
    QString address() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server->port()); }
    std::vector<byte_array> blocks(uint32_t count) const {
        std::vector<byte_array> all;
        for (uint32_t n = 0; n < count; ++n)
            all.push_back(features.datastream->block(n));
        return all;
    }

    RecorderModel::Ptr model;
    SimRecorderFeatures features;
    std::unique_ptr<SimServer> server;
};
