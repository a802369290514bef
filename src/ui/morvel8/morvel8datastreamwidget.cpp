#include "ui/morvel8/morvel8datastreamwidget.h"

#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/streamrecording.h"
#include "log.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// The recording the application settings ask for; absent keys record nothing.
StreamRecording recordingFromSettings() {
    const QSettings settings;
    StreamRecording recording;
    recording.format = settings.value(QStringLiteral("stream_format")).toString();
    recording.root = settings.value(QStringLiteral("stream_root")).toString();
    recording.fileLengthMinutes = settings.value(QStringLiteral("stream_filelength")).toInt();
    recording.xxFileNameScheme = settings.value(QStringLiteral("stream_filename_scheme")).toString();
    return recording;
}
} // namespace

Morvel8DatastreamWidget::Morvel8DatastreamWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), device_(device), datastream_(device->featureAs<GenericDatastreamFeature>("datastream")) {
    LOG(TRACE) << "";
    auto* secondsLabel = new QLabel(tr("Seconds on screen:"), this);
    sb_secondsOnScreen = new QSpinBox(this);
    sb_secondsOnScreen->setObjectName("sb_secondsOnScreen");
    sb_secondsOnScreen->setRange(10, 100000);
    sb_secondsOnScreen->setValue(60);
    l_text = new QLabel(this);
    l_text->setObjectName("l_text");
    e_sqnum = new QLineEdit(this);
    e_sqnum->setObjectName("e_sqnum");
    // Room for a block number (ten digits), not for a sentence.
    e_sqnum->setMaximumWidth(e_sqnum->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 24);
    b_start = new QPushButton(tr("Start"), this);
    b_start->setObjectName("b_start");
    b_stop = new QPushButton(tr("Stop"), this);
    b_stop->setObjectName("b_stop");
    b_startFromCurrent = new QPushButton(tr("Start from current"), this);
    b_startFromCurrent->setObjectName("b_startFromCurrent");
    datastreamWidget = new DataStreamWidget(this);
    datastreamWidget->setObjectName("datastreamWidget");
    datastreamWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* controls = new QHBoxLayout;
    controls->addWidget(secondsLabel);
    controls->addWidget(sb_secondsOnScreen);
    controls->addSpacing(12);
    controls->addWidget(l_text);
    controls->addWidget(e_sqnum);
    controls->addWidget(b_start);
    controls->addWidget(b_stop);
    controls->addWidget(b_startFromCurrent);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(datastreamWidget, 1);

    connect(b_start, &QPushButton::clicked, this, &Morvel8DatastreamWidget::startStream);
    connect(b_stop, &QPushButton::clicked, this, &Morvel8DatastreamWidget::stopStream);
    connect(b_startFromCurrent, &QPushButton::clicked, this, &Morvel8DatastreamWidget::startStreamFromCurrent);
    connect(sb_secondsOnScreen, qOverload<int>(&QSpinBox::valueChanged), this, &Morvel8DatastreamWidget::pointsPerPixelChanged);
    connect(&sqnumTimer_, &QTimer::timeout, this, &Morvel8DatastreamWidget::updateSqnum);

    setStreaming(false);
    if (!datastream_) {
        // Nothing to start without the recorder's stream.
        b_start->setEnabled(false);
        b_startFromCurrent->setEnabled(false);
    }
    sqnumTimer_.setInterval(kSqnumRefreshMs);
    datastreamWidget->setSecondsOnScreen(sb_secondsOnScreen->value());
}

Morvel8DatastreamWidget::~Morvel8DatastreamWidget() {
    // The recorder would go on sending into a sink nobody shows.
    if (streaming_ && datastream_)
        datastream_->stopStream();
    if (sink_)
        sink_->finishRecording();
}

void Morvel8DatastreamWidget::setStreaming(bool streaming) {
    streaming_ = streaming;
    b_start->setVisible(!streaming);
    b_startFromCurrent->setVisible(!streaming);
    b_stop->setVisible(streaming);
    e_sqnum->setEnabled(!streaming);
    l_text->setText(streaming ? tr("Currently reading block #") : tr("Start stream from block #"));
}

void Morvel8DatastreamWidget::startStream() {
    bool ok = false;
    const int sqnum = e_sqnum->text().toInt(&ok, 10);
    // Block numbers start at 0: a negative one would reach the recorder as a huge unsigned number.
    if (!ok || sqnum < 0) {
        LOG(WARNING) << "User requested stream from invalid sqnum: " << e_sqnum->text().toStdString();
        return;
    }
    startStreamFrom(sqnum);
}

void Morvel8DatastreamWidget::startStreamFromCurrent() {
    if (!datastream_)
        return;
    const int current = datastream_->currentSqnum();
    if (current < 0) {
        LOG(WARNING) << "User requested stream from current sqnum before the recorder reported it";
        return;
    }
    startStreamFrom(current);
}

void Morvel8DatastreamWidget::startStreamFrom(int sqnum) {
    LOG(TRACE) << "";
    if (!datastream_) {
        LOG(WARNING) << "Recorder has no data stream; stream from " << sqnum << " not started";
        return;
    }
    // The previous recording ends here, whoever still holds its sink.
    if (sink_)
        sink_->finishRecording();
    sink_ = recordingFromSettings().createSink(device_);
    datastreamWidget->setChannelGroup(sink_->group());
    datastream_->requestDatastreamFrom(sqnum, sink_, true, false);
    setStreaming(true);
    sqnumTimer_.start();
}

void Morvel8DatastreamWidget::updateSqnum() {
    if (datastream_)
        e_sqnum->setText(QString::number(datastream_->streamPosition()));
}

void Morvel8DatastreamWidget::stopStream() {
    LOG(TRACE) << "";
    QTimer::singleShot(0, this, &Morvel8DatastreamWidget::stopUpdateSqnum);
    if (datastream_)
        datastream_->stopStream();
    // The files are complete, under their final names, as soon as the operator stops.
    if (sink_)
        sink_->finishRecording();
    setStreaming(false);
}

void Morvel8DatastreamWidget::stopUpdateSqnum() { sqnumTimer_.stop(); }

void Morvel8DatastreamWidget::pointsPerPixelChanged(int secondsOnScreen) { datastreamWidget->setSecondsOnScreen(secondsOnScreen); }
