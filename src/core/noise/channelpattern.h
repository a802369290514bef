#pragma once

#include "core/noise/channelcode.h"

#include <QRegularExpression>
#include <QString>
#include <array>
#include <optional>

// Channels named by codes in which * and ? match any characters ("XX.*..HH?"): every channel
// of a fleet's archive in one command. Without a wildcard it names one channel.
class ChannelPattern {
public:
    static std::optional<ChannelPattern> parse(const QString& text);

    bool matches(const ChannelCode& code) const;
    bool isExact() const { return exact_; }
    const QString& text() const { return text_; }

private:
    QString text_;
    bool exact_ = true;
    std::array<QRegularExpression, 4> parts_;
};
