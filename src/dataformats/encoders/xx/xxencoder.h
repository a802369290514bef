#pragma once

#include "common/partfile.h"
#include "dataformats/encoders/encoder.h"
#include "dataformats/encoders/xx/xxlayout.h"

#include <QString>
#include <QVector>

// Writes a channel group into XX files: all channels on one sample clock, one frame of samples per
// sample time. A new file starts when the channels' rate, count or timing no longer match the
// file (a gap ends a file, the next starts at the gap's end), and, with a file length set, on
// every multiple of that length since 1970.
class XxEncoder : public Encoder {
public:
    // Fewer frames than this wait for the next poll, so that files are written in large pieces.
    static constexpr int kMinFramesPerWrite = 1024;

    XxEncoder();
    ~XxEncoder() override;

    void setFileNameScheme(const QString& scheme) override { scheme_ = scheme; }
    void setOutputDirectory(const QString& directory) override { directory_ = directory; }
    void setChannelGroup(const ChannelGroup::Ptr& group) override { group_ = group; }
    // Files are split every `seconds` counted from 1970; 0 never splits them.
    void setFileLength(int seconds) { fileLength_ = seconds; }
    void poll() override;
    void finalize() override;
    QString writeError() const override { return writeError_; }
    QString currentFile() const override { return file_.currentPath(); }
    // Told when a file could not be written further. The file is kept with the frames written
    // before; the frames that follow are dropped until a new file can be written, which is tried
    // with every poll.
    void setFailureHandler(RecordingFailureHandler handler) { failureHandler_ = std::move(handler); }

private:
    bool splitsFiles() const { return fileLength_ > 0; }
    bool anyRunEnded() const;
    int totalSamples() const;
    // newFile() that tells a file it cannot create instead of throwing; false then.
    bool startNextFile();
    void refuseMixedRates(int frames);
    // Frames from the next one to write up to the start of the next file (1 to a file's length).
    int64_t framesToFileBoundary() const;
    void alignChannels();
    int smallestBufferSize() const;
    void tryEncode(int frames);
    bool timeDiscrepancyDetected() const;
    // Writes up to `frames` frames; true when it had to start a new file on a period boundary.
    bool writeFrames(int frames);
    void newFile();
    void closeFile();
    // Whole frames of `frameBytes` each.
    void writeFrameBytes(const char* data, qint64 size, qint64 frameBytes);
    // Keeps the first failure for writeError().
    void noteWriteError();
    // The file failed and is closed, keeping `framesKept` frames of the failed write: noted, and
    // reported unless reported already.
    void writeFailed(int64_t framesKept);
    // After a file failed: starts the next one; false (the frames dropped) while that fails too.
    bool resumeAfterFailure(int frames);
    void dropFrames(int frames);
    void fillHeaders();

    QString scheme_;
    QString directory_;
    ChannelGroup::Ptr group_;
    // Under its final name only once complete.
    RecordingFile file_;
    QString writeError_;
    RecordingFailureHandler failureHandler_;
    // The current file failed and was closed; no file is open.
    bool fileFailed_ = false;
    // Since the last failure nothing was written: further failures are not reported again.
    bool failureReported_ = false;
    bool fileStarted_ = false;
    bool mixedRatesReported_ = false;
    // A period ended with the last frame written: the next frame starts a new file.
    bool splitPending_ = false;
    // The file newFile() last tried to create.
    QString attemptedPath_;
    int fileRate_ = 0;
    SampleTime expected_;
    xx::FileHeader header_;
    QVector<xx::ChannelRecord> channelRecords_;
    int fileLength_ = 0;
};
