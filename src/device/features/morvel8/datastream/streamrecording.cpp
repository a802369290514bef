/*
 * Builds the sink for a live stream and attaches the recorder that the format selects. The channel
 * order is set first because addEncoder() passes it on to the encoder's own group. The XX encoder
 * is fed through such a group, while the raw writer is attached to the handler directly.
 */
#include "device/features/morvel8/datastream/streamrecording.h"

#include "dataformats/encoders/xx/xxencoder.h"
#include "device/device.h"
#include "device/features/common/rawstreamwriter.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "log.h"

std::shared_ptr<Morvel8DecodingDatastreamSink> StreamRecording::createSink(const std::shared_ptr<Device>& device) const {
    auto sink = std::make_shared<Morvel8DecodingDatastreamSink>();
    if (device) {
        if (auto settings = device->featureAs<Morvel8SettingsFeature>("settings")) {
            sink->group()->setOrder(settings->channelOrder());
            LOG(DEBUG) << "M8SettingsFeature detected, setting channel order";
        }
    }
    // The setting is in minutes but both writers are given seconds: 60 becomes 3600.
    const int fileLengthSeconds = fileLengthMinutes * 60;
    // The writers live in the sink's handler; the sink may go first.
    const auto report = [weak = std::weak_ptr(sink)](const RecordingFailure& failure) {
        // An owning capture would close a cycle from sink to handler to writer to callback, and
        // none would be freed. A failure reported after the sink is gone is dropped.
        if (const auto sink = weak.lock())
            sink->reportRecordingFailure(failure);
    };
    if (format == QLatin1String("xx")) {
        auto encoder = std::make_shared<XxEncoder>();
        encoder->setOutputDirectory(root);
        encoder->setFileLength(fileLengthSeconds);
        encoder->setFileNameScheme(xxFileNameScheme.trimmed());
        encoder->setFailureHandler(report);
        sink->addEncoder(encoder);
    } else if (format == QLatin1String("miniseed")) {
        auto writer = std::make_shared<RawStreamWriter>(root, fileLengthSeconds);
        writer->setFailureHandler(report);
        sink->handler()->addRawWriter(writer);
    }
    return sink;
}
