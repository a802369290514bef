/*
 * Matches a text against a wildcard pattern in one walk over both, going back to the latest star
 * when a character does not fit; the two public matchers differ in whether text may be left over.
 */
#include "seedlink/globpattern.h"

#include <cctype>

namespace {

bool sameLetter(char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b)); }

// Iterative matcher with one backtracking point: linear in practice, never recursive.
bool match(std::string_view pattern, std::string_view text, bool prefixOnly) {
    size_t p = 0, t = 0;
    size_t starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (prefixOnly && p == pattern.size())
            return true;
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && sameLetter(pattern[p], text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (starP != std::string_view::npos) {
            // The star takes one more character and the rest is tried again: "*AB" on "AAB" fails
            // at the second A, then matches with the star holding the first.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left at the end match nothing.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool globMatch(std::string_view pattern, std::string_view text) { return match(pattern, text, false); }

bool globMatchPrefix(std::string_view pattern, std::string_view text) { return match(pattern, text, true); }

bool hasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }
