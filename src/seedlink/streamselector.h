#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One pattern of a SELECT command: which streams of a station a client wants (or, with "!", does
// not want). Version 4 writes "[!]STREAM[.FORMAT][:FILTER]" over stream IDs ("00_H_H_Z");
// version 3 wrote "[!]LLCCC[.T]" over location and channel codes, turned here into the former.
struct StreamSelector {
    bool exclude = false;
    std::string streamPattern;
    std::string formatPattern; // format and subformat ("2D"), matched from the start; empty: any

    // nullopt with the reason in `error`.
    static std::optional<StreamSelector> parseV4(std::string_view text, std::string& error);
    static std::optional<StreamSelector> parseV3(std::string_view text, std::string& error);

    bool matches(const std::string& streamId, const std::string& format) const;
};

// Selected: no selectors at all, or one including the stream and none excluding it.
bool streamSelected(const std::vector<StreamSelector>& selectors, const std::string& streamId, const std::string& format);
