#pragma once

#include "common/bytes.h"
#include "common/progressthrottle.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

// Receives a downloaded file chunk by chunk and reports how far it got. A sink ends with exactly
// one of fileDownloaded() (the file is complete under its final name) and downloadFailed() (no
// file under the final name, and why).
class FileDataSink : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<FileDataSink>;

    using QObject::QObject;
    ~FileDataSink() override = default;

    // Called once per received chunk, in order. Throws morvel_control_error when the output
    // cannot be written: fetching more would be pointless.
    virtual void process(const byte_array& bytes) = 0;
    // Called once after the chunk that carried the recorder's end mark; completes the output
    // and emits fileDownloaded(), or downloadFailed() when it is not complete.
    virtual void finish() = 0;
    // The transfer gave up: removes what was written and emits downloadFailed(reason).
    virtual void abort(const QString& reason) { Q_EMIT downloadFailed(reason); }

    // Asks the transfer feeding this sink to stop; callable from any thread. The transfer then
    // closes its stream and aborts the sink.
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }

    // The clock that paces progress(); for tests.
    void setProgressClock(ProgressThrottle::Clock clock) { progressThrottle_ = ProgressThrottle(std::move(clock)); }

Q_SIGNALS:
    // Bytes so far, bytes expected: while the bytes arrive at most once per
    // ProgressThrottle::kInterval, and the whole amount received before the sink ends.
    void progress(quint64 received, quint64 expected);
    void fileDownloaded();
    void downloadFailed(const QString& reason);

protected:
    // After each chunk: progress(), when the throttle lets it through.
    void reportProgress(uint64_t received, uint64_t expected) {
        if (progressThrottle_.due())
            emitProgress(received, expected);
    }
    // When the transfer ends: progress() with the final amount, unless it was the last one sent.
    void reportFinalProgress(uint64_t received, uint64_t expected) {
        if (reported_ != received)
            emitProgress(received, expected);
    }

private:
    void emitProgress(uint64_t received, uint64_t expected) {
        reported_ = received;
        Q_EMIT progress(received, expected);
    }

    std::atomic<bool> cancelled_{false};
    // Touched only by the thread that feeds the sink.
    ProgressThrottle progressThrottle_;
    std::optional<uint64_t> reported_;
};
