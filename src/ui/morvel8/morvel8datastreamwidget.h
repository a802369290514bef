#pragma once

#include "device/device.h"
#include "device/features/morvel8/datastream/streamrecording.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>
#include <memory>

class DataStreamWidget;
class GenericDatastreamFeature;
class NoiseView;
class Morvel8DecodingDatastreamSink;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The "Stream" tab of a Morvel-8 family page: starts the recorder's stream from a block number,
// shows all channels as live traces in the recorder's channel order and records the stream as the
// Settings dialog shows it (its defaults too). What the stream is doing (a refused start, a break
// and its retry, its end and why, the recording's folder and files) is said on the page.
class Morvel8DatastreamWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSqnumRefreshMs = 200;

    explicit Morvel8DatastreamWidget(const Device::Ptr& device, QWidget* parent = nullptr);
    ~Morvel8DatastreamWidget() override;

    // Replaces the sink and its writers and asks the recorder for its blocks from `sqnum` on.
    void startStreamFrom(int sqnum);
    // The sink of the latest start; kept after a stop, its recording finished.
    std::shared_ptr<Morvel8DecodingDatastreamSink> sink() const { return sink_; }
    bool streaming() const { return streaming_; }
    // What the page says about the stream (empty when all is well), and about its recording (what
    // is written while streaming, what a start would write while stopped).
    QString message() const;
    QString recordingText() const;
    // Why fewer seconds are shown than asked for; empty when all are.
    QString secondsNote() const;
    // The noise spectra beside the traces, shown while "Noise" is pressed.
    NoiseView* noiseView() const { return noiseView_; }

public Q_SLOTS:
    void startStream();
    void startStreamFromCurrent();
    void stopStream();
    void pointsPerPixelChanged(int secondsOnScreen);
    void updateSqnum();
    void stopUpdateSqnum();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setStreaming(bool streaming);
    // A message that stays until the next start, or one that goes once a block arrives.
    enum class MessageKind { Lasting, UntilNextBlock };
    // `position`: the block the stream stood at, for a message that goes once it moves on.
    void showMessage(const QString& text, MessageKind kind = MessageKind::Lasting, int position = 0);
    void refuseStart(const QString& logText, const QString& message);
    void streamEnded(int request, const QString& failure);
    void streamInterrupted(int request, const QString& reason, int position);
    void streamRewound(int request, int asked, int current);
    void recordingFileFailed(const QString& file, const QDateTime& time, const QString& reason, bool kept);
    void showRecording();
    // Sorts the running stream's channels as the recorder's settings name them.
    void applyChannelOrder();
    void secondsLimited(bool limited, double shownSeconds, qint64 bytesAsked);

    const Device::Ptr device_;
    std::shared_ptr<Morvel8DecodingDatastreamSink> sink_;
    const std::shared_ptr<GenericDatastreamFeature> datastream_;
    QTimer sqnumTimer_;
    bool streaming_ = false;
    // The feature's number of the request this page's stream came from.
    int streamRequest_ = 0;
    StreamRecording recording_;
    MessageKind messageKind_ = MessageKind::Lasting;
    int positionAtMessage_ = 0;

    QSpinBox* sb_secondsOnScreen;
    QLabel* l_text;
    QLineEdit* e_sqnum;
    QPushButton* b_start;
    QPushButton* b_stop;
    QPushButton* b_startFromCurrent;
    QLabel* l_message;
    QLabel* l_recording;
    QLabel* l_secondsNote;
    DataStreamWidget* datastreamWidget;
    QPushButton* b_noise;
    NoiseView* noiseView_;
};
