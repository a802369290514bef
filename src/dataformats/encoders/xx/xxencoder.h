#pragma once

#include "common/partfile.h"
#include "dataformats/encoders/encoder.h"
#include "dataformats/encoders/xx/xxlayout.h"

#include <QString>
#include <QVector>

// Writes a channel group into XX files: all channels on one sample clock, one frame of samples per
// sample time. A new file starts when the channels' rate, count or timing no longer match the
// file, and, with a file length above 60 s, on every multiple of that length since 1970.
class XxEncoder : public Encoder {
public:
    // Fewer frames than this wait for the next poll, so that files are written in large pieces.
    static constexpr int kMinFramesPerWrite = 1024;

    XxEncoder();
    ~XxEncoder() override;

    void setFileNameScheme(const QString& scheme) override { scheme_ = scheme; }
    void setOutputDirectory(const QString& directory) override { directory_ = directory; }
    void setChannelGroup(const ChannelGroup::Ptr& group) override { group_ = group; }
    // Files are split every `seconds`; 60 or less never splits them.
    void setFileLength(int seconds) { fileLength_ = seconds; }
    void poll() override;
    void finalize() override;
    QString writeError() const override { return writeError_; }
    QString currentFile() const override { return file_.currentPath(); }

private:
    bool splitsFiles() const { return fileLength_ > 60; }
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
    void write(const char* data, qint64 size);
    // Keeps the first failure for writeError().
    void noteWriteError();
    void fillHeaders();

    QString scheme_;
    QString directory_;
    ChannelGroup::Ptr group_;
    // Under its final name only once complete.
    RecordingFile file_;
    QString writeError_;
    bool fileStarted_ = false;
    int fileRate_ = 0;
    SampleTime expected_;
    xx::FileHeader header_;
    QVector<xx::ChannelRecord> channelRecords_;
    int fileLength_ = 0;
};
