#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times on the SeedLink wire, as nanoseconds since 1970 (UTC). Version 4 writes ISO times
// ("2024-05-01T12:00:00.5Z"); version 3 took comma-separated fields ("2024,5,1,12,0,0") and
// reported times with slashes ("2024/05/01 12:00:00.5000").
namespace seedlinktime {

std::optional<int64_t> parseIso(std::string_view text);
std::optional<int64_t> parseCommaSeparated(std::string_view text);
// Microseconds, with the "Z".
std::string formatIso(int64_t ns);
// Tenths of milliseconds, as version 3 wrote them.
std::string formatSlashes(int64_t ns);
int64_t now();

} // namespace seedlinktime
