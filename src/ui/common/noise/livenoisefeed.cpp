#include "ui/common/noise/livenoisefeed.h"

void LiveNoiseFeed::poll() {
    if (!group_)
        return;
    const QString station = group_->stationInfo().stationName;
    for (const auto& buffer : group_->channels()) {
        if (buffer->samplingRate() <= 0)
            continue;
        // A run of contiguous samples at a time, each at its own start: a gap stays a gap.
        while (buffer->size() > 0) {
            const auto start = buffer->startTime();
            const QVector<int> samples = buffer->take(buffer->size());
            if (samples.isEmpty())
                break;
            history_->append(buffer->name(), station, buffer->location(), start, buffer->samplingRate(),
                             std::vector<int>(samples.begin(), samples.end()));
        }
    }
}
