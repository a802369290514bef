/*
 * Converts between dotted text and the four codes; text that parse accepts comes back from
 * toString trimmed but otherwise unchanged.
 */
#include "core/noise/channelcode.h"

#include <QStringList>

std::optional<ChannelCode> ChannelCode::parse(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    // split keeps empty parts, so "XX.SIM01..HHZ" still gives four.
    if (parts.size() != 4 || parts[0].isEmpty() || parts[1].isEmpty() || parts[3].isEmpty())
        return std::nullopt;
    for (const QString& part : parts)
        if (part.size() > 5 || part.contains(QLatin1Char(' ')))
            return std::nullopt;
    return ChannelCode{parts[0], parts[1], parts[2], parts[3]};
}

QString ChannelCode::toString() const { return network + '.' + station + '.' + location + '.' + channel; }
