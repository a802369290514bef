#include "device/features/morvel8/datastream/streamrecording.h"

#include "dataformats/encoders/xx/xxencoder.h"
#include "device/device.h"
#include "device/features/common/rawstreamwriter.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "device/features/morvel8/mdxfsettings/morvel8channelchunk.h"
#include "log.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>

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

std::vector<StreamRecording::ChannelRate> StreamRecording::channelRates(const QMap<QString, QVariant>& settings) {
    const double frequency = settings.value(QStringLiteral("frequency")).toDouble();
    std::vector<ChannelRate> rates;
    if (!(frequency > 0.0))
        return rates;
    const auto key = [&settings](int channel, const char* name) {
        return settings.value(Morvel8ChannelChunk::keyPrefix(channel) + QLatin1Char('/') + QLatin1String(name));
    };
    for (int i = 0; i < Morvel8ChannelChunk::kChannelCount; ++i) {
        if (key(i, "disabled").toBool())
            continue;
        double rate = frequency;
        if (i >= Morvel8ChannelChunk::kPhysicalChannelCount) {
            const uint divisor = key(i, "frequency_divisor").toUInt();
            const uint base = key(i, "base_channel").toUInt();
            if (divisor == 0 || base >= uint(Morvel8ChannelChunk::kPhysicalChannelCount) || key(int(base), "disabled").toBool())
                continue;
            rate = frequency / divisor;
        }
        const QString name = key(i, "name").toString().trimmed();
        rates.push_back({name.isEmpty() ? QStringLiteral("channel %1").arg(i + 1) : name, rate});
    }
    return rates;
}

QString StreamRecording::refusal(const QMap<QString, QVariant>& settings) const {
    if (format != QLatin1String("xx") && format != QLatin1String("miniseed"))
        return {};
    const std::vector<ChannelRate> rates = channelRates(settings);
    const auto hertz = [](double rate) { return QString::number(rate, 'g', 10) + QStringLiteral(" Hz"); };
    // The sample path counts whole samples a second.
    for (const ChannelRate& channel : rates)
        if (channel.rate != std::floor(channel.rate))
            return QCoreApplication::translate("StreamRecording",
                                               "Channel %1 runs at %2, not a whole number of samples a second, which cannot be recorded")
                .arg(channel.name, hertz(channel.rate));
    if (format == QLatin1String("xx")) {
        QStringList listed;
        bool mixed = false;
        for (const ChannelRate& channel : rates) {
            listed << channel.name + QLatin1Char(' ') + hertz(channel.rate);
            mixed = mixed || channel.rate != rates.front().rate;
        }
        if (mixed)
            return QCoreApplication::translate("StreamRecording",
                                               "Channels have different sampling rates (%1); an XX file holds channels of one rate")
                .arg(listed.join(QStringLiteral(", ")));
    }
    return {};
}

QString StreamRecording::refusal(const std::shared_ptr<Device>& device) const {
    if (!device)
        return {};
    const auto settings = device->featureAs<Morvel8SettingsFeature>("settings");
    return settings ? refusal(settings->values()) : QString();
}
