#pragma once

#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class Device;

// How a live stream is recorded: the stream page takes these from the application settings
// ("stream_format", "stream_root", "stream_filelength", "stream_filename_scheme").
struct StreamRecording {
    // "xx" records XX files, "miniseed" the stream's own miniSEED records; anything else nothing.
    QString format;
    QString root;
    int fileLengthMinutes = 0;
    // For XX files; empty gives the encoder's default names.
    QString xxFileNameScheme;

    // The decoding sink with the writers the format selects, its group ordered by the device's
    // Morvel-8 channel names when it has them.
    std::shared_ptr<Morvel8DecodingDatastreamSink> createSink(const std::shared_ptr<Device>& device) const;

    // Why this recording cannot be made with the channels the recorder's settings describe, before
    // any file is made; empty when it can (or when the settings say nothing of rates). A channel
    // whose rate is not a whole number of samples a second is refused in every format, channels
    // of several rates in XX (one file holds one sample clock).
    QString refusal(const QMap<QString, QVariant>& settings) const;
    // The same, from the device's Morvel-8 settings as last read.
    QString refusal(const std::shared_ptr<Device>& device) const;

    struct ChannelRate {
        QString name;
        double rate = 0.0;
    };
    // The rate of every channel in use: physical channels at "frequency", a virtual one at its
    // base channel's rate over its divisor. A disabled channel, or a virtual one without a
    // divisor, is left out.
    static std::vector<ChannelRate> channelRates(const QMap<QString, QVariant>& settings);
};
