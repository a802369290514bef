/*
 * Chooses the response for a channel's data. A StationXML file takes precedence, and the flat
 * sensitivity is consulted only when no file is given, so a file that yields no response ends in
 * an error instead of falling back.
 */
#include "core/noise/responsechoice.h"

#include "core/noise/stationxmlresponse.h"

ResponseChoice::Result ResponseChoice::resolve(const ChannelCode& channel, const QDateTime& at) const {
    if (!stationXmlPath.isEmpty()) {
        auto read = StationXmlResponse::read(stationXmlPath, channel, at);
        if (!read.response)
            return {std::nullopt, QStringLiteral("no response: ") + read.error};
        return {std::move(read.response), {}};
    }
    if (countsPerMeterPerSecond) {
        // The negated test refuses NaN along with zero and negative values.
        if (!(*countsPerMeterPerSecond > 0))
            return {std::nullopt, QStringLiteral("no response: a sensitivity must be above 0 counts per m/s")};
        return {InstrumentResponse::flat(*countsPerMeterPerSecond), {}};
    }
    // A live stream's channel may have no network code: its name then starts at the station.
    const QString name = channel.network.isEmpty() ? channel.toString().mid(1) : channel.toString();
    return {std::nullopt, QStringLiteral("no response: %1 has no StationXML file or sensitivity given").arg(name)};
}
