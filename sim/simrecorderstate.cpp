#include "simrecorderstate.h"

#include <algorithm>

namespace {
// Where the simulated recorder stands.
constexpr float kLatitude = 55.7512f;
constexpr float kLongitude = 37.6184f;
constexpr float kAltitude = 156.5f;
// Recorders keep IPv4 addresses with the first octet in the lowest byte: 192.168.0.100.
constexpr uint32_t kEthernetIp = 0x6400A8C0;
// Link up, FTP server running.
constexpr uint32_t kEthernetLinkBits = 0b0011;
// GPS time of the last leap second the receiver announced (2017-01-01 00:00:00 UTC, 18 s ahead).
constexpr uint32_t kLastLeapGpsSeconds = 1167264018;
constexpr int kGpsLeapSource = 3;

constexpr double kFullVoltage = 12.8;
constexpr double kEmptyVoltage = 11.0;
// Volts lost per hour of running.
constexpr double kDrainPerHour = 0.12;
constexpr double kCurrent = 0.85;
} // namespace

SimRecorderState::SimRecorderState(Clock clock) : clock_(std::move(clock)), start_(clock_()) {}

SimRecorderState::Snapshot SimRecorderState::snapshot() {
    const auto now = clock_();
    const int64_t unixSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - start_).count());

    Snapshot s;
    s.stateCode = stateCode_;
    s.gpsSeconds = static_cast<uint32_t>(unixSeconds - kGpsEpochOffset);
    // One more satellite every two seconds after start-up.
    s.satellites = std::min(kMaxSatellites, static_cast<int>(elapsed / 2));
    s.gpsValid = s.satellites >= kSatellitesForFix;
    s.gpsSynchronized = s.satellites >= kSatellitesForSync;
    if (s.gpsValid) {
        lastValidUnixSeconds_ = static_cast<uint32_t>(unixSeconds);
        s.latitude = kLatitude;
        s.longitude = kLongitude;
        s.altitude = kAltitude;
        s.nextLeapGpsSeconds = kLastLeapGpsSeconds;
        s.leapDelta = 1;
        s.leapSource = kGpsLeapSource;
    }
    s.lastValidUnixSeconds = lastValidUnixSeconds_;
    s.ethernetLinkBits = kEthernetLinkBits;
    s.ethernetIp = kEthernetIp;
    s.voltage = std::max(kEmptyVoltage, kFullVoltage - kDrainPerHour * elapsed / 3600.0);
    s.current = kCurrent;
    return s;
}
