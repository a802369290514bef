#pragma once

#include <array>
#include <string_view>

// The state-of-health channels archived per recorder, each value an integer of the table's unit
// times its scale (as miniSEED integer samples), and the Prometheus gauge it is also shown as.
struct SohChannel {
    std::string_view code;
    std::string_view quantity;
    std::string_view unit;
    double scale;              // archived sample = value in `unit` * scale
    std::string_view metric;   // without the relay's prefix
    double metricScale;        // gauge = value in `unit` * metricScale
};

inline constexpr std::array<SohChannel, 7> kSohChannels{{
    {"VEP", "supply voltage", "V", 1000, "supply_voltage_volts", 1},
    {"VEC", "supply current", "A", 1000, "supply_current_amperes", 1},
    {"LCQ", "clock quality", "%", 1, "clock_quality_percent", 1},
    {"GNS", "GPS satellites used", "count", 1, "gps_satellites", 1},
    {"GST", "GPS state bits (1 synchronised, 2 valid fix, 4 antenna connected)", "bits", 1, "gps_state_flags", 1},
    {"VYS", "free storage", "MiB", 1, "free_storage_bytes", 1048576},
    {"VYR", "recorder state code", "code", 1, "recorder_state_code", 1},
}};

// The channel of the relay's text records about a recorder.
inline constexpr std::string_view kLogChannel = "LOG";
