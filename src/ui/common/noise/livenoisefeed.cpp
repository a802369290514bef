#include "ui/common/noise/livenoisefeed.h"

void LiveNoiseFeed::poll() {
    if (!group_)
        return;
    const QString station = group_->stationInfo().stationName;
    for (const auto& buffer : group_->channels()) {
        if (buffer->size() == 0 || buffer->samplingRate() <= 0)
            continue;
        const auto start = buffer->startTime();
        const QVector<int> samples = buffer->take(buffer->size());
        history_->append(buffer->name(), station, buffer->location(), start, buffer->samplingRate(),
                         std::vector<int>(samples.begin(), samples.end()));
    }
}
