#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// What the simulated recorder reports about itself at a given moment: its clock runs with the
// host's, its GPS receiver gains satellites after start-up and holds a fix from the fourth on,
// and its battery slowly drains. The operating state is whatever it was last switched to.
class SimRecorderState {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Recorders count seconds from 1980-01-06 00:00:00 UTC.
    static constexpr int64_t kGpsEpochOffset = 315964800;
    static constexpr int kMaxSatellites = 12;
    static constexpr int kSatellitesForFix = 4;
    static constexpr int kSatellitesForSync = 6;

    struct Snapshot {
        int stateCode = 0;
        uint32_t errorBits = 0;
        uint32_t gpsSeconds = 0;        // current time since the GPS epoch
        uint32_t lastValidUnixSeconds = 0; // 0 until the first fix
        int satellites = 0;
        bool gpsSynchronized = false;
        bool gpsValid = false;
        bool antennaConnected = true;
        float latitude = 0, longitude = 0, altitude = 0; // 0 until the first fix
        uint32_t ethernetLinkBits = 0;
        uint32_t ethernetIp = 0;
        uint32_t wifiLinkBits = 0;
        uint32_t wifiIp = 0;
        uint32_t nextLeapGpsSeconds = 0;
        int leapDelta = 0;
        int leapSource = 0;
        double voltage = 0; // volts
        double current = 0; // amperes
    };

    explicit SimRecorderState(Clock clock = [] { return std::chrono::system_clock::now(); });

    Snapshot snapshot();
    void setStateCode(int code) { stateCode_ = code; }
    int stateCode() const { return stateCode_; }

private:
    Clock clock_;
    const std::chrono::system_clock::time_point start_;
    int stateCode_ = 0;
    uint32_t lastValidUnixSeconds_ = 0;
};
