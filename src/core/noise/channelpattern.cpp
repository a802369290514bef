/*
 * Compiles each part of a dotted pattern into its own regular expression and tests a channel's
 * codes against them in turn, stopping at the first mismatch. The trimmed text is kept because
 * matching goes back to it for empty codes.
 */
#include "core/noise/channelpattern.h"

#include <QStringList>

std::optional<ChannelPattern> ChannelPattern::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    const QStringList parts = trimmed.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0].isEmpty() || parts[1].isEmpty() || parts[3].isEmpty())
        return std::nullopt;
    ChannelPattern pattern;
    pattern.text_ = trimmed;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        if (part.size() > 5 || part.contains(QLatin1Char(' ')))
            return std::nullopt;
        // Brackets must not get through: the wildcard conversion would read them as a character
        // set.
        for (QChar c : part)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('*') || c == QLatin1Char('?')))
                return std::nullopt;
        if (part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?')))
            pattern.exact_ = false;
        pattern.parts_[size_t(i)] = QRegularExpression(QRegularExpression::wildcardToRegularExpression(part.isEmpty() ? QString() : part));
    }
    return pattern;
}

bool ChannelPattern::matches(const ChannelCode& code) const {
    const QString values[] = {code.network, code.station, code.location, code.channel};
    for (size_t i = 0; i < 4; ++i) {
        if (values[i].isEmpty()) {
            // An empty code matches an empty part or one of wildcards only ("*").
            if (!text_.split(QLatin1Char('.'))[int(i)].isEmpty() && text_.split(QLatin1Char('.'))[int(i)] != QLatin1String("*"))
                return false;
            continue;
        }
        // The converted expressions are anchored at both ends: "HH?" takes "HHZ" but not "HHZ1",
        // and an empty location part rejects "00".
        if (!parts_[i].match(values[i]).hasMatch())
            return false;
    }
    return true;
}
