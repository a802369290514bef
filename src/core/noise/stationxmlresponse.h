#pragma once

#include "core/noise/channelcode.h"
#include "core/noise/instrumentresponse.h"

#include <QDateTime>
#include <QString>
#include <optional>

// Reads a channel's response from a StationXML file (a network's metadata): its instrument
// sensitivity and the poles and zeros of its stages. The channel is chosen by its codes and, where
// the file has several epochs of it, by the time its data start (`at`; without one, the last epoch
// listed). A channel without a network code (a live stream that does not carry one) matches the
// one network that has its station, location and channel codes.
class StationXmlResponse {
public:
    struct Result {
        std::optional<InstrumentResponse> response;
        // Why there is none: the file cannot be read, has no such channel, or its response does not
        // say how ground motion becomes counts.
        QString error;
    };

    static Result read(const QString& path, const ChannelCode& channel, const QDateTime& at = {});
    static Result parse(const QByteArray& document, const ChannelCode& channel, const QDateTime& at = {},
                        const QString& name = QStringLiteral("StationXML"));
};
