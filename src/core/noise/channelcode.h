#pragma once

#include <QString>
#include <optional>

// The identity of a channel's data: network, station, location and channel codes. The location
// may be empty; the others may not.
struct ChannelCode {
    QString network;
    QString station;
    QString location;
    QString channel;

    // "NET.STA.LOC.CHA" (LOC may be empty: "XX.SIM01..HHZ"); nullopt when it does not have that form.
    static std::optional<ChannelCode> parse(const QString& text);
    QString toString() const;

    friend bool operator==(const ChannelCode&, const ChannelCode&) = default;
};
