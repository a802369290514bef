#pragma once

#include "common/bytes.h"
#include "io/mmxp/mmxppacket.h"
#include "simrecorderstate.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The recorder's side of calibration (command 16) and of the GPS receiver's firmware upload
// (command 17). An offset calibration, once started, goes through its stages with the recorder's
// clock; the Morvel-8L keeps per-channel offsets and scale coefficients. What the host sent is
// kept for inspection from any thread.
class SimCalibrationService {
public:
    static constexpr int kChannels = 6;
    static constexpr int kMaximumStage = 7;
    // The coefficient of a freshly reset channel (a scale of 2^31).
    static constexpr uint32_t kDefaultCoefficient = 4000000;

    struct VoltagePoint {
        int first = 0;
        int second = 0;
        int32_t fixedVolts = 0; // signed 16.16
        bool operator==(const VoltagePoint&) const = default;
    };

    struct FirmwareImage {
        uint32_t declaredSize = 0;
        byte_array data; // every received piece, padding included
        bool complete = false;
    };

    explicit SimCalibrationService(SimRecorderState::Clock clock = [] { return std::chrono::system_clock::now(); },
                                   std::chrono::milliseconds stageDuration = std::chrono::seconds(2));

    std::vector<MmxpPacket> handleCalibration(const MmxpPacket& request);
    std::vector<MmxpPacket> handleFirmware(const MmxpPacket& request);
    // The answer to the stage question (command 9, u32 4, shared with the data stream's sequence
    // number question) while an offset calibration runs; nothing otherwise. The run ends once its
    // final stage has been reported, so later questions go to the data stream again.
    std::optional<MmxpPacket> stageAnswer(const MmxpPacket& request);

    bool offsetCalibrationRunning() const;
    int sensorSignalCount() const;
    int offsetCalibrationCount() const;
    std::array<int32_t, kChannels> offsets() const;
    std::array<uint32_t, kChannels> coefficients() const;
    void setChannel(int channel, int32_t offset, uint32_t coefficient);
    std::vector<VoltagePoint> voltagePoints() const;
    // Images by target, as far as they were received.
    std::map<uint32_t, FirmwareImage> firmwareImages() const;

private:
    int currentStage() const;

    SimRecorderState::Clock clock_;
    const std::chrono::milliseconds stageDuration_;
    mutable std::mutex lock_;
    std::optional<std::chrono::system_clock::time_point> calibrationStart_;
    int offsetCalibrations_ = 0;
    int sensorSignals_ = 0;
    std::array<int32_t, kChannels> offsets_{};
    std::array<uint32_t, kChannels> coefficients_{};
    std::vector<VoltagePoint> voltagePoints_;
    std::map<uint32_t, FirmwareImage> images_;
    std::optional<uint32_t> receivingTarget_;
};
