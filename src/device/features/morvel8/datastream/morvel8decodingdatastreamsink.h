#pragma once

#include "common/progressthrottle.h"
#include "core/channelbuffers/channelgroup.h"
#include "dataformats/encoders/encoder.h"
#include "device/features/common/datastreamsink.h"
#include "device/features/morvel8/datastream/morvel8streamhandler.h"

#include "common/partfile.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <atomic>
#include <memory>

// Decodes a Morvel-8 live stream into a display group and tells the view when new data arrived.
// Each encoder added gets a group of its own, fed by the same handler.
//
// dataUpdated() comes at most once per ProgressThrottle::kInterval from the thread that feeds
// the sink (a stream read from the recorder's storage arrives by the thousand blocks a second);
// data held back then is announced from the sink's own thread once the interval is over, so the
// view always hears of the last block.
class Morvel8DecodingDatastreamSink : public DatastreamSink {
    Q_OBJECT
public:
    Morvel8DecodingDatastreamSink();
    ~Morvel8DecodingDatastreamSink() override;

    void process(const byte_array& bytes) override;

    ChannelGroup::Ptr group() const { return group_; }
    std::shared_ptr<Morvel8StreamHandler> handler() const { return handler_; }
    void addEncoder(const std::shared_ptr<Encoder>& encoder);
    // Writes out and closes the files of the encoders and raw writers, which then get nothing
    // more; the display group goes on being fed. Safe while the stream still delivers.
    void finishRecording();
    // The files being written now (their final names), for the page; none after finishRecording().
    QStringList recordingFiles();

    // Hands a writer's failure on as recordingFileFailed(); callable from any thread.
    void reportRecordingFailure(const RecordingFailure& failure);

    // The clock that paces dataUpdated(); for tests.
    void setUpdateClock(ProgressThrottle::Clock clock) { updateThrottle_ = ProgressThrottle(std::move(clock)); }

Q_SIGNALS:
    void dataUpdated();
    // A recording file could not be written further (a full disk): `file` is where it was kept
    // with what was written before, or the file that could not be written when `kept` is false;
    // `time` the stream time (UTC) from which data is lost, `reason` why. Recording resumes in a
    // new file as soon as one can be written. Emitted on the reactor thread.
    void recordingFileFailed(const QString& file, const QDateTime& time, const QString& reason, bool kept);

private:
    // Runs in the sink's thread.
    void announceHeldBackData();

    ProgressThrottle updateThrottle_;
    std::atomic<bool> heldBackUpdatePosted_{false};
    ChannelGroup::Ptr group_;
    std::shared_ptr<Morvel8StreamHandler> handler_;
    // process() runs on the reactor thread, finishRecording() on the GUI thread.
    QMutex handlerLock_;
};
