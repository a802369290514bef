#pragma once

#include "core/channelbuffers/channelgroup.h"
#include "simdatastreamservice.h"

#include <boost/date_time/posix_time/conversion.hpp>

#include <optional>
#include <string>

// Where channels decoded from the simulated recorder's stream differ from the samples it
// generated: the first wrong or missing channel, or nothing when every channel ends with the
// generated samples. A full ring keeps the newest samples without moving its start time, so the
// samples are counted back from its end. Takes the samples out of the buffers.
inline std::optional<std::string> differenceFromGenerated(const ChannelGroup& group, const SimDatastreamService& storage) {
    const SimRecordingConfig config = storage.recordingConfig();
    const auto recordingStart =
        boost::posix_time::from_time_t(static_cast<time_t>(storage.recordingStartGpsSeconds() + SimRecorderState::kGpsEpochOffset));
    if (group.channelCount() != static_cast<int>(config.channels.size()))
        return std::to_string(group.channelCount()) + " channels decoded";
    for (int c = 0; c < static_cast<int>(config.channels.size()); ++c) {
        const std::string& name = config.channels[static_cast<size_t>(c)];
        const ChannelBuffer::Ptr buffer = group.findChannel(QString::fromStdString(name));
        if (!buffer || buffer->size() == 0)
            return "nothing decoded for " + name;
        const int64_t end = (buffer->endTime() - recordingStart).total_microseconds() * config.rate / 1000000;
        const QVector<int> samples = buffer->take(buffer->size());
        const int64_t first = end - samples.size();
        for (int i = 0; i < samples.size(); ++i)
            if (samples[i] != SimRecordGenerator::sampleValue(c, first + i))
                return name + " sample " + std::to_string(first + i) + " is " + std::to_string(samples[i]) + ", generated " +
                       std::to_string(SimRecordGenerator::sampleValue(c, first + i));
    }
    return std::nullopt;
}
