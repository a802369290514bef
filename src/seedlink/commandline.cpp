/*
 * Turns the bytes of a connection into words: push cuts them into lines and parse splits one line
 * into its verb and arguments. An unfinished line waits in pending_, so push needs the bytes in
 * the order they came.
 */
#include "seedlink/commandline.h"

#include <cctype>

std::vector<CommandLineSplitter::Line> CommandLineSplitter::push(std::string_view bytes) {
    // The line may use all 255 characters but the CR LF.
    constexpr size_t kMaxText = kMaxLineLength - 2;
    std::vector<Line> lines;
    for (char c : bytes) {
        if (c == '\r' || c == '\n') {
            // Of a CR LF the CR ends the line and the LF finds pending_ empty, so one line comes
            // out.
            if (!discarding_ && !pending_.empty())
                lines.push_back({std::move(pending_), false});
            pending_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_)
            continue;
        // 253 characters still pass; the 254th reports the line, cut to 253, and starts the
        // dropping.
        if (pending_.size() == kMaxText) {
            lines.push_back({std::move(pending_), true});
            pending_.clear();
            discarding_ = true;
            continue;
        }
        pending_ += c;
    }
    return lines;
}

SeedLinkCommand SeedLinkCommand::parse(std::string_view line) {
    SeedLinkCommand command;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !blank(line[i]))
            ++i;
        if (i > start) {
            std::string word(line.substr(start, i - start));
            // A blank line leaves the verb empty.
            if (command.verb.empty()) {
                for (char& c : word)
                    c = char(std::toupper(static_cast<unsigned char>(c)));
                command.verb = std::move(word);
            } else {
                command.arguments.push_back(std::move(word));
            }
        }
    }
    return command;
}
