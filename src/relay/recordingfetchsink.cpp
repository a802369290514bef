#include "relay/recordingfetchsink.h"

#include "relay/relaystreamsink.h"

void RecordingFetchSink::process(const byte_array& bytes) {
    if (bytes.empty() || isCancelled())
        return;
    received_ += bytes.size();
    const QString failure = take_(bytes);
    // Not a link error: the transfer must end here rather than ask the recorder again.
    if (!failure.isEmpty())
        throwError<archive_error>(failure);
}
