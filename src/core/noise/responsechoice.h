#pragma once

#include "core/noise/channelcode.h"
#include "core/noise/instrumentresponse.h"

#include <QDateTime>
#include <QString>
#include <optional>

// What the operator gave to take a channel's response from: a StationXML file, or for a quick
// look a flat sensitivity in counts per m/s. Neither: no response, and no PSD.
struct ResponseChoice {
    QString stationXmlPath;
    std::optional<double> countsPerMeterPerSecond;

    bool empty() const { return stationXmlPath.isEmpty() && !countsPerMeterPerSecond; }

    struct Result {
        std::optional<InstrumentResponse> response;
        QString error; // "no response: ..." when there is none
    };
    // The response of `channel` for data starting at `at`.
    Result resolve(const ChannelCode& channel, const QDateTime& at = {}) const;
};
