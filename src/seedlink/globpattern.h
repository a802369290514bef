#pragma once

#include <string_view>

// The wildcards of SeedLink's patterns: "*" any run of characters, "?" one character; letters
// compare without case, since commands are case-insensitive.
bool globMatch(std::string_view pattern, std::string_view text);
// Only the start of `text` has to match (a format code pattern "2" matches "2D").
bool globMatchPrefix(std::string_view pattern, std::string_view text);
bool hasWildcard(std::string_view pattern);
