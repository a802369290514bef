/*
 * Turns SELECT patterns of both protocol versions into one form and tests streams against them.
 * The parsers cut optional parts off the text step by step, check what remains and return nullopt
 * with a reason at the first fault; version 3 codes are rewritten as a version 4 stream pattern,
 * so matches() needs no notion of versions. streamSelected() then combines a client's whole list
 * into one answer.
 */
#include "seedlink/streamselector.h"

#include "seedlink/globpattern.h"

#include <cctype>

namespace {

// Empty text passes, so callers check for emptiness where it matters. The cast is needed because
// isalnum() is undefined for negative char values.
bool patternCharacters(std::string_view text, bool allowUnderscore) {
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '?' && !(allowUnderscore && c == '_') &&
            c != '-')
            return false;
    return true;
}

std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

std::optional<StreamSelector> StreamSelector::parseV4(std::string_view text, std::string& error) {
    StreamSelector selector;
    if (!text.empty() && text.front() == '!') {
        selector.exclude = true;
        text.remove_prefix(1);
    }
    // The filter is cut off first, then the format, and what is left is the stream:
    // "00_H_H_Z.2D:native" gives filter NATIVE, format 2D and stream 00_H_H_Z.
    if (const size_t colon = text.find(':'); colon != std::string_view::npos) {
        const std::string filter = upper(text.substr(colon + 1));
        if (selector.exclude) {
            error = "a filter cannot go with \"!\"";
            return std::nullopt;
        }
        if (filter != "NATIVE") {
            error = "unsupported filter \"" + filter + "\" (INFO FORMATS lists the filters)";
            return std::nullopt;
        }
        text = text.substr(0, colon);
    }
    if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
        selector.formatPattern = upper(text.substr(dot + 1));
        text = text.substr(0, dot);
        if (selector.formatPattern.empty() || selector.formatPattern.size() > 2 ||
            !patternCharacters(selector.formatPattern, false)) {
            error = "bad format pattern \"" + selector.formatPattern + "\"";
            return std::nullopt;
        }
    }
    // A selector may leave the stream out: ".2D" means any stream of format 2D.
    selector.streamPattern = text.empty() ? "*" : upper(text);
    if (!patternCharacters(selector.streamPattern, true)) {
        error = "bad stream pattern \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    return selector;
}

std::optional<StreamSelector> StreamSelector::parseV3(std::string_view text, std::string& error) {
    StreamSelector selector;
    if (!text.empty() && text.front() == '!') {
        selector.exclude = true;
        text.remove_prefix(1);
    }
    if (const size_t dot = text.find('.'); dot != std::string_view::npos) {
        const std::string type = upper(text.substr(dot + 1));
        if (type.size() != 1 || !patternCharacters(type, false)) {
            error = "bad type \"" + type + "\"";
            return std::nullopt;
        }
        // The version 3 type becomes the second character of the format pattern, so "D" turns into
        // "2D".
        selector.formatPattern = "2" + type;
        text = text.substr(0, dot);
    }
    // LLCCC: a location of up to two characters ("-" for blank) before the three of the channel.
    if (text.size() < 3 || text.size() > 5 || !patternCharacters(text, false)) {
        error = "selector \"" + std::string(text) + "\" is not [LL]CCC[.T]";
        return std::nullopt;
    }
    const std::string codes = upper(text);
    // The channel is counted from the end, as the location varies in length: "00HHZ" becomes
    // "00_H_H_Z", "HHZ" becomes "*_H_H_Z" and "--HHZ" becomes "_H_H_Z".
    const std::string channel = codes.substr(codes.size() - 3);
    std::string location = codes.substr(0, codes.size() - 3);
    if (location.find('-') != std::string::npos) {
        // Dashes stand for a blank location only on their own; a mix such as "0-" is refused.
        if (location.find_first_not_of('-') != std::string::npos) {
            error = "bad location \"" + location + "\"";
            return std::nullopt;
        }
        location.clear();
    } else if (location.empty()) {
        location = "*";
    }
    selector.streamPattern = location + '_' + channel[0] + '_' + channel[1] + '_' + channel[2];
    return selector;
}

bool StreamSelector::matches(const std::string& streamId, const std::string& format) const {
    return globMatch(streamPattern, streamId) && (formatPattern.empty() || globMatchPrefix(formatPattern, format));
}

bool streamSelected(const std::vector<StreamSelector>& selectors, const std::string& streamId, const std::string& format) {
    // A list that only excludes starts from everything, so "!10_*" alone still selects 00_H_H_Z.
    // The first including selector turns the default to false, and from then on a stream needs a
    // match.
    bool included = true;
    bool anyIncluding = false;
    for (const StreamSelector& selector : selectors) {
        if (selector.exclude) {
            // An exclusion ends the search at once, so it wins over any including selector,
            // whatever their order.
            if (selector.matches(streamId, format))
                return false;
        } else {
            if (!anyIncluding)
                included = false;
            anyIncluding = true;
            if (selector.matches(streamId, format))
                included = true;
        }
    }
    return included;
}
