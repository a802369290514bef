#pragma once

#include "device/device.h"

#include <QTimer>
#include <QWidget>
#include <memory>

class DataStreamWidget;
class GenericDatastreamFeature;
class Morvel8DecodingDatastreamSink;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The "Stream" tab of a Morvel-8 family page: starts the recorder's stream from a block number,
// shows all channels as live traces and records the stream in the format the application settings
// choose.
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

public Q_SLOTS:
    void startStream();
    void startStreamFromCurrent();
    void stopStream();
    void pointsPerPixelChanged(int secondsOnScreen);
    void updateSqnum();
    void stopUpdateSqnum();

private:
    void setStreaming(bool streaming);

    const Device::Ptr device_;
    std::shared_ptr<Morvel8DecodingDatastreamSink> sink_;
    const std::shared_ptr<GenericDatastreamFeature> datastream_;
    QTimer sqnumTimer_;
    bool streaming_ = false;

    QSpinBox* sb_secondsOnScreen;
    QLabel* l_text;
    QLineEdit* e_sqnum;
    QPushButton* b_start;
    QPushButton* b_stop;
    QPushButton* b_startFromCurrent;
    DataStreamWidget* datastreamWidget;
};
