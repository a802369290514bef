#include "seedlink/globpattern.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

unsigned char upper(char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); }

// Bit i of a set: the first i pattern characters are matched. The text is read once, each of its
// characters moving the whole set at once (a word covers 64 positions), so time grows with the
// text times the pattern's length over 64, whatever stars the pattern holds; nothing backtracks.
class Matcher {
public:
    explicit Matcher(std::string_view pattern) {
        for (char c : pattern)
            if (c != '*' || pattern_.empty() || pattern_.back() != '*') // a run of stars is one star
                pattern_ += c;
        words_ = (pattern_.size() + 1 + 63) / 64;
        stars_.assign(words_, 0);
        // Per letter of the pattern, the positions it (or "?") lets a text character pass; index 0
        // is for characters the pattern does not name, which only "?" lets pass.
        classOf_.fill(0);
        masks_.assign(words_, 0);
        for (size_t i = 0; i < pattern_.size(); ++i) {
            const char p = pattern_[i];
            if (p == '*') {
                set(stars_.data(), i);
            } else if (p != '?' && classOf_[upper(p)] == 0) {
                classOf_[upper(p)] = uint16_t(masks_.size() / words_);
                masks_.resize(masks_.size() + words_, 0);
            }
        }
        for (size_t i = 0; i < pattern_.size(); ++i) {
            const char p = pattern_[i];
            if (p == '?')
                for (size_t k = 0; k < masks_.size() / words_; ++k)
                    set(masks_.data() + k * words_, i);
            else if (p != '*')
                set(masks_.data() + classOf_[upper(p)] * words_, i);
        }
    }

    bool matches(std::string_view text, bool prefixOnly) const {
        std::vector<uint64_t> reached(words_, 0), moved(words_, 0);
        set(reached.data(), 0);
        close(reached);
        const size_t accept = pattern_.size();
        for (char c : text) {
            if (prefixOnly && test(reached, accept))
                return true;
            const uint64_t* mask = masks_.data() + classOf_[upper(c)] * words_;
            bool any = false;
            uint64_t carry = 0;
            for (size_t w = 0; w < words_; ++w) {
                // A letter or "?" passes to the next position; a star stays.
                const uint64_t passing = reached[w] & mask[w];
                moved[w] = (passing << 1) | carry | (reached[w] & stars_[w]);
                carry = passing >> 63;
                any = any || moved[w] != 0;
            }
            if (!any)
                return false;
            close(moved);
            reached.swap(moved);
        }
        return test(reached, accept);
    }

private:
    static void set(uint64_t* bits, size_t i) { bits[i / 64] |= uint64_t(1) << (i % 64); }
    static bool test(const std::vector<uint64_t>& bits, size_t i) { return (bits[i / 64] >> (i % 64)) & 1; }
    // A star may match nothing: reaching it reaches the position after it too.
    void close(std::vector<uint64_t>& bits) const {
        uint64_t carry = 0;
        for (size_t w = 0; w < words_; ++w) {
            const uint64_t atStars = bits[w] & stars_[w];
            bits[w] |= (atStars << 1) | carry;
            carry = atStars >> 63;
        }
    }

    std::string pattern_;
    size_t words_ = 1;
    std::vector<uint64_t> stars_;
    std::array<uint16_t, 256> classOf_{};
    std::vector<uint64_t> masks_; // words_ per class
};

} // namespace

bool globMatch(std::string_view pattern, std::string_view text) { return Matcher(pattern).matches(text, false); }

bool globMatchPrefix(std::string_view pattern, std::string_view text) { return Matcher(pattern).matches(text, true); }

bool hasWildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }
