#include "ui/morvel8/morvel8datastreamwidget.h"

#include "device/features/common/genericdatastreamfeature.h"
#include "device/features/morvel8/datastream/streamrecording.h"
#include "device/features/morvel8/morvel8settingsfeature.h"
#include "log.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"
#include "ui/common/noise/noiseview.h"
#include "ui/common/streamrecordingsettings.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
// Any format but "xx" comes back as miniSEED. While streaming, showRecording calls this only after
// records() has accepted the format.
QString formatName(const QString& format) {
    if (format == QLatin1String("xx"))
        return Morvel8DatastreamWidget::tr("XX files");
    return Morvel8DatastreamWidget::tr("miniSEED files");
}

// With any other format the stream still runs and draws its traces; the page then says "Not
// recording."
bool records(const StreamRecording& recording) {
    return recording.format == QLatin1String("xx") || recording.format == QLatin1String("miniseed");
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
    l_secondsNote = new QLabel(this);
    l_secondsNote->setObjectName("l_secondsNote");
    l_secondsNote->setWordWrap(true);
    l_secondsNote->hide();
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
    l_message = new QLabel(this);
    l_message->setObjectName("l_message");
    l_message->setWordWrap(true);
    l_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l_message->hide();
    l_recording = new QLabel(this);
    l_recording->setObjectName("l_recording");
    l_recording->setWordWrap(true);
    l_recording->setTextInteractionFlags(Qt::TextSelectableByMouse);
    datastreamWidget = new DataStreamWidget(this);
    datastreamWidget->setObjectName("datastreamWidget");
    datastreamWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b_noise = new QPushButton(tr("Noise"), this);
    b_noise->setObjectName("b_noise");
    b_noise->setCheckable(true);
    b_noise->setToolTip(tr("Noise spectra of the stream against the standard noise models, beside the traces"));
    noiseView_ = new NoiseView(device_->serial(), this);
    noiseView_->setObjectName("noiseView");
    noiseView_->hide();
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(datastreamWidget);
    splitter->addWidget(noiseView_);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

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
    controls->addWidget(b_noise);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(l_secondsNote);
    layout->addWidget(l_message);
    layout->addWidget(l_recording);
    layout->addWidget(splitter, 1);

    connect(b_start, &QPushButton::clicked, this, &Morvel8DatastreamWidget::startStream);
    connect(b_stop, &QPushButton::clicked, this, &Morvel8DatastreamWidget::stopStream);
    connect(b_startFromCurrent, &QPushButton::clicked, this, &Morvel8DatastreamWidget::startStreamFromCurrent);
    connect(sb_secondsOnScreen, qOverload<int>(&QSpinBox::valueChanged), this, &Morvel8DatastreamWidget::pointsPerPixelChanged);
    connect(&sqnumTimer_, &QTimer::timeout, this, &Morvel8DatastreamWidget::updateSqnum);
    connect(datastreamWidget, &DataStreamWidget::secondsLimited, this, &Morvel8DatastreamWidget::secondsLimited);
    connect(b_noise, &QPushButton::toggled, this, [this, splitter](bool shown) {
        noiseView_->setVisible(shown);
        if (shown)
            splitter->setSizes({splitter->width() * 45 / 100, splitter->width() * 55 / 100});
    });
    noiseView_->setColorOf([this](const QString& location, const QString& channel) -> std::optional<QColor> {
        for (const auto& view : datastreamWidget->channelViews())
            if (view->buffer()->name() == channel && view->buffer()->location() == location)
                return view->color();
        return std::nullopt;
    });

    // The settings are read by the Settings tab, possibly after the stream started: the rows take
    // the recorder's channel order once it is known.
    if (const auto settings = device_->featureAs<Morvel8SettingsFeature>("settings"))
        connect(settings.get(), &GenericSetupFeature::settingsUpdated, this, &Morvel8DatastreamWidget::applyChannelOrder);
    if (datastream_) {
        connect(datastream_.get(), &GenericDatastreamFeature::streamEnded, this, &Morvel8DatastreamWidget::streamEnded);
        connect(datastream_.get(), &GenericDatastreamFeature::streamInterrupted, this, &Morvel8DatastreamWidget::streamInterrupted);
        connect(datastream_.get(), &GenericDatastreamFeature::streamRewound, this, &Morvel8DatastreamWidget::streamRewound);
    }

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
    // The feature was given the same shared sink, so dropping sink_ need not destroy it and the
    // recording is finished explicitly. After a stop this is a further call on the same sink,
    // which finishRecording has to bear.
    if (sink_)
        sink_->finishRecording();
}

// The one place that changes streaming_, so the flag, the buttons and the label stay in step. It
// sends nothing to the recorder: callers start or stop the stream themselves. The block field is
// locked while streaming because updateSqnum keeps overwriting it.
void Morvel8DatastreamWidget::setStreaming(bool streaming) {
    streaming_ = streaming;
    b_start->setVisible(!streaming);
    b_startFromCurrent->setVisible(!streaming);
    b_stop->setVisible(streaming);
    e_sqnum->setEnabled(!streaming);
    l_text->setText(streaming ? tr("Currently reading block #") : tr("Start stream from block #"));
    // Comes after streaming_ is set, since showRecording chooses its wording by that flag.
    showRecording();
}

QString Morvel8DatastreamWidget::message() const { return l_message->text(); }

QString Morvel8DatastreamWidget::recordingText() const { return l_recording->text(); }

// An empty text hides the label. Kind and position are replaced with each message, so a lasting
// message that follows an UntilNextBlock one is not cleared by the next block.
void Morvel8DatastreamWidget::showMessage(const QString& text, MessageKind kind, int position) {
    l_message->setText(text);
    l_message->setVisible(!text.isEmpty());
    messageKind_ = kind;
    positionAtMessage_ = position;
}

// The log text stays untranslated while the message is for the operator. The streaming state is
// left as it was.
void Morvel8DatastreamWidget::refuseStart(const QString& logText, const QString& message) {
    LOG(WARNING) << logText.toStdString();
    showMessage(message);
}

void Morvel8DatastreamWidget::startStream() {
    bool ok = false;
    const QString typed = e_sqnum->text();
    // toInt fails on an empty field, on letters and on values above 2147483647, so "3000000000" is
    // refused just as "abc" is.
    const int sqnum = typed.toInt(&ok, 10);
    // Block numbers start at 0: a negative one would reach the recorder as a huge unsigned number.
    if (!ok || sqnum < 0) {
        refuseStart(QStringLiteral("User requested stream from invalid sqnum: ") + typed,
                    tr("\"%1\" is not a block number: type a whole number from 0 on.").arg(typed));
        return;
    }
    startStreamFrom(sqnum);
}

void Morvel8DatastreamWidget::startStreamFromCurrent() {
    if (!datastream_)
        return;
    // A negative number means that the current block is not known yet; 0 is a real block and does
    // start a stream.
    const int current = datastream_->currentSqnum();
    if (current < 0) {
        refuseStart(QStringLiteral("User requested stream from current sqnum before the recorder reported it"),
                    tr("The recorder has not reported its current block yet: try again in a moment, or type a block number."));
        return;
    }
    startStreamFrom(current);
}

void Morvel8DatastreamWidget::startStreamFrom(int sqnum) {
    LOG(TRACE) << "";
    if (!datastream_) {
        refuseStart(QStringLiteral("Recorder has no data stream; stream from %1 not started").arg(sqnum),
                    tr("This recorder offers no data stream."));
        return;
    }
    // A recording the recorder's channels cannot make is refused before anything starts or ends.
    const StreamRecording next = StreamRecordingSettings::load(QDir::currentPath());
    if (const QString refusal = next.refusal(device_); !refusal.isEmpty()) {
        refuseStart(QStringLiteral("Stream from %1 not started: ").arg(sqnum) + refusal, refusal);
        return;
    }
    // One stream at a time: the recorder is told to end the previous one.
    if (streaming_)
        datastream_->stopStream();
    // The previous recording ends here, whoever still holds its sink.
    if (sink_)
        sink_->finishRecording();
    showMessage(QString());
    recording_ = next;
    // A folder that is not there yet is made; where that fails, the first file fails and ends the
    // stream saying why.
    if (!QDir().mkpath(recording_.root))
        LOG(WARNING) << "Stream recording folder cannot be created: " << recording_.root.toStdString();
    sink_ = recording_.createSink(device_);
    connect(sink_.get(), &Morvel8DecodingDatastreamSink::recordingFileFailed, this, &Morvel8DatastreamWidget::recordingFileFailed,
            Qt::QueuedConnection);
    datastreamWidget->setChannelGroup(sink_->group());
    sink_->addEncoder(noiseView_->newFeed());
    streamRequest_ = datastream_->requestDatastreamFrom(sqnum, sink_, true, false);
    setStreaming(true);
    showRecording();
    sqnumTimer_.start();
}

// Runs on each timer tick, and directly when a stream ends or breaks, so that the page need not
// wait for the next tick.
void Morvel8DatastreamWidget::updateSqnum() {
    if (!datastream_)
        return;
    const int position = datastream_->streamPosition();
    e_sqnum->setText(QString::number(position));
    // If the stream broke at block 500, ticks that still read 500 keep the message and the first
    // other position clears it. The test is for a difference, not for a higher number, so a step
    // back clears it too. Lasting messages are not touched.
    if (messageKind_ == MessageKind::UntilNextBlock && position != positionAtMessage_)
        showMessage(QString());
    showRecording();
}

// Called from the timer as well, because the sink may begin a new file at any time during the
// stream.
void Morvel8DatastreamWidget::showRecording() {
    if (!streaming_ || !sink_) {
        // What a start would record, as the Settings dialog says now.
        const StreamRecording next = StreamRecordingSettings::load(QDir::currentPath());
        l_recording->setText(tr("Not recording. Start records %1 to %2.").arg(formatName(next.format), QDir::toNativeSeparators(next.root)));
        return;
    }
    if (!records(recording_)) {
        l_recording->setText(tr("Not recording."));
        return;
    }
    const QStringList files = sink_->recordingFiles();
    const QString folder = QDir::toNativeSeparators(recording_.root);
    // files.first() is reached only when the list is not empty, and only that one file is named.
    // The arg() with several strings fills all places in one pass, so a "%1" inside a folder name
    // is left alone.
    l_recording->setText(files.isEmpty() ? tr("Recording %1 to %2; no file started yet.").arg(formatName(recording_.format), folder)
                                         : tr("Recording %1 to %2; writing %3").arg(formatName(recording_.format), folder,
                                                                                    QFileInfo(files.first()).fileName()));
}

// Does nothing before the first start, when there is no sink. After a stop it still sorts the
// channels of the last sink, which is kept.
void Morvel8DatastreamWidget::applyChannelOrder() {
    const auto settings = device_->featureAs<Morvel8SettingsFeature>("settings");
    if (sink_ && settings)
        sink_->group()->setOrder(settings->channelOrder());
}

// The Settings dialog may have changed the recording while the page was away.
void Morvel8DatastreamWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showRecording();
}

// The window becomes active again when a dialog over it closes, while the tab was visible all
// along and gets no show event. This brings the recording text up to date in that case.
void Morvel8DatastreamWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        showRecording();
}

void Morvel8DatastreamWidget::stopStream() {
    LOG(TRACE) << "";
    // Runs once control is back in the event loop; with `this` as context the call is dropped if
    // the page is destroyed first.
    QTimer::singleShot(0, this, &Morvel8DatastreamWidget::stopUpdateSqnum);
    if (datastream_)
        datastream_->stopStream();
    // The files are complete, under their final names, as soon as the operator stops.
    if (sink_)
        sink_->finishRecording();
    // Comes after the feature's stop, so that a message set by a signal delivered during that call
    // is cleared as well.
    showMessage(QString());
    setStreaming(false);
}

// The stream will not come back by itself: the page goes back to where a start is possible.
void Morvel8DatastreamWidget::streamEnded(int request, const QString& failure) {
    // The second test covers an end reported after the operator pressed Stop: the page is already
    // in its stopped state and needs no message.
    if (request != streamRequest_ || !streaming_)
        return;
    LOG(INFO) << "Stream ended: " << (failure.isEmpty() ? std::string("by the recorder") : failure.toStdString());
    sqnumTimer_.stop();
    // A last refresh after the timer has stopped: the block field keeps the position reached, and
    // Start would go on from there.
    updateSqnum();
    if (sink_)
        sink_->finishRecording();
    setStreaming(false);
    // Set last, because updateSqnum above may clear a message that was waiting for the next block.
    showMessage(failure.isEmpty() ? tr("The recorder ended the stream.") : tr("The stream stopped: %1").arg(failure));
}

// Said until the stream has moved past the block asked for again, which may have happened already:
// blocks and this signal take different roads to the page.
void Morvel8DatastreamWidget::streamInterrupted(int request, const QString& reason, int position) {
    if (request != streamRequest_ || !streaming_)
        return;
    showMessage(tr("The stream broke (%1); asking the recorder again from block %2...").arg(reason).arg(position), MessageKind::UntilNextBlock,
                position);
    // Checks at once: if the break was reported at block 120 and the stream already stands at 121,
    // the message goes again here.
    updateSqnum();
}

void Morvel8DatastreamWidget::streamRewound(int request, int asked, int current) {
    if (request != streamRequest_ || !streaming_)
        return;
    // A lasting message, so arriving blocks do not remove it. The first arg() fills both places
    // marked %1, the second fills %2: asked for 5000 and back at 12, it reads "back at block 12,
    // below block 5000".
    showMessage(tr("The recorder is back at block %1, below block %2 that was asked for (it restarted): the stream goes on "
                   "from block %1.")
                    .arg(current)
                    .arg(asked));
}

// A recording file could not be written further (a full disk): the stream goes on, and recording
// with it as soon as a file can be written, but the operator learns at once what was lost from when.
void Morvel8DatastreamWidget::recordingFileFailed(const QString& file, const QDateTime& time, const QString& reason, bool kept) {
    const QString name = QDir::toNativeSeparators(file);
    // Converted first, so that the literal UTC in the text is true whatever time zone the value
    // came in. The inner quotes keep those letters from being read as format codes.
    const QString from = time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
    showMessage(kept ? tr("Recording: %1 could not be written from %2 on (%3); it keeps what was written before. "
                          "Recording goes on in a new file as soon as one can be written.")
                           .arg(name, from, reason)
                     : tr("Recording: %1 could not be written from %2 on (%3). Recording goes on in a new file as soon "
                          "as one can be written.")
                           .arg(name, from, reason));
}

QString Morvel8DatastreamWidget::secondsNote() const { return l_secondsNote->text(); }

void Morvel8DatastreamWidget::secondsLimited(bool limited, double shownSeconds, qint64 bytesAsked) {
    constexpr qint64 kMiB = 1024 * 1024;
    // The MiB figure is rounded up: 1048577 bytes give 2, not 1, so a request just over a whole
    // number of MiB does not read as equal to it. Seconds get one decimal below ten, so 7.5 stays
    // "7.5" while 42.4 becomes "42".
    l_secondsNote->setText(limited ? tr("Showing %1 s: %2 s of these channels would take %3 MiB, more than the %4 MiB the traces may use.")
                                         .arg(shownSeconds, 0, 'f', shownSeconds < 10 ? 1 : 0)
                                         .arg(sb_secondsOnScreen->value())
                                         .arg((bytesAsked + kMiB - 1) / kMiB)
                                         .arg(TraceMemoryBudget::kBudgetBytes / kMiB)
                                   : QString());
    l_secondsNote->setVisible(limited);
}

void Morvel8DatastreamWidget::stopUpdateSqnum() { sqnumTimer_.stop(); }

// The argument is in seconds, whatever the name says. The trace widget can answer through
// secondsLimited, which sets the note.
void Morvel8DatastreamWidget::pointsPerPixelChanged(int secondsOnScreen) { datastreamWidget->setSecondsOnScreen(secondsOnScreen); }
