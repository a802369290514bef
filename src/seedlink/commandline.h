#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits what a client sends into command lines: each ends at a CR, an LF or both; empty lines are
// nothing. A line longer than SeedLink allows is reported once, as too long, and its bytes up to
// the next end of line are dropped, so that a client sending without end cannot fill the memory.
class CommandLineSplitter {
public:
    static constexpr size_t kMaxLineLength = 255; // with its CR LF
    struct Line {
        std::string text;
        bool tooLong = false;
    };
    std::vector<Line> push(std::string_view bytes);

private:
    std::string pending_;
    bool discarding_ = false;
};

// A command line's verb (upper case) and its arguments, split at spaces and tabs.
struct SeedLinkCommand {
    std::string verb;
    std::vector<std::string> arguments;

    static SeedLinkCommand parse(std::string_view line);
};
