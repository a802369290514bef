#pragma once

#include "device/features/morvel8/datastream/morvel8decodingdatastreamsink.h"

#include <QString>
#include <memory>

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
};
