#pragma once

#include <set>
#include <string>
#include <vector>

// Remembers the addresses seen by the previous poll and tells which appeared and which went away.
class HotplugTracker {
public:
    struct Changes {
        std::vector<std::string> appeared;    // ascending
        std::vector<std::string> disappeared; // ascending
    };

    // Compares with the previous poll and keeps `present` for the next one.
    Changes update(const std::set<std::string>& present);

private:
    std::set<std::string> known_;
};
