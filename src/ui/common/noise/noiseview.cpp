/*
 * Turns the newest samples of a live stream into noise spectra, drawn as curves and summed up in
 * one verdict line per channel. A feed from newFeed() fills the shared history; refresh() takes
 * the newest run of each channel, sorts out those that cannot be computed yet and hands the rest
 * to a worker thread, whose results come back to publish() on the window's thread. The flags
 * computing_ and refreshAgain_ keep this to one computation at a time. The response choice is
 * stored per recorder serial, and changing it discards the per-channel responses and estimators
 * kept between refreshes.
 */
#include "ui/common/noise/noiseview.h"

#include "core/noise/noiseverdict.h"
#include "noiseplot/noiseplotframe.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"
#include "ui/common/noise/livenoisefeed.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cmath>
#include <thread>

NoisePsdPlot::NoisePsdPlot(QWidget* parent) : QWidget(parent) {
    setMinimumSize(320, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void NoisePsdPlot::setCurves(std::vector<Curve> curves, const QString& caption) {
    curves_ = std::move(curves);
    caption_ = caption;
    update();
}

void NoisePsdPlot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    const int line = painter.fontMetrics().height();
    // The strip of 1.2 line heights cut off the top is where the caption is drawn at the end; both
    // must use the same height.
    const QRectF area = NoisePlotFrame::plotArea(QRectF(rect()).adjusted(0, line * 1.2, 0, 0), line);
    const NoisePlotFrame frame(area, 0.01, 1000, -200, -50);
    frame.drawGrid(painter);
    frame.drawNoiseModels(painter);
    // Curve labels run left to right in one row: a label 30 pixels wide starting at 6 puts the
    // next one at 6 + 30 + 14 = 50 from the left edge of the plot area.
    double x = area.left() + 6;
    for (const Curve& curve : curves_) {
        painter.setPen(QPen(curve.color, 2));
        frame.drawCurve(painter, curve.periods, curve.db);
        painter.drawText(QPointF(x, area.top() + line + 2), curve.label);
        x += painter.fontMetrics().horizontalAdvance(curve.label) + 14;
    }
    frame.drawLabels(painter);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(4, 2, width() - 8, line * 1.2), Qt::AlignLeft | Qt::AlignVCenter, caption_);
}

// Pads the serial to eight hexadecimal digits: 6699 gives "noise/response/00001A2B". Only the
// digits are put in upper case. Changing the format would lose the choices already stored.
QString NoiseView::settingsKey(uint32_t serial) {
    return QStringLiteral("noise/response/") + QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}

NoiseView::NoiseView(uint32_t serial, QWidget* parent) : QWidget(parent), serial_(serial), history_(std::make_shared<LiveNoiseHistory>()) {
    sb_minutes = new QSpinBox(this);
    sb_minutes->setObjectName("sb_noiseMinutes");
    sb_minutes->setRange(2, 60);
    sb_minutes->setValue(10);
    sb_minutes->setSuffix(tr(" min"));
    b_responseFile = new QPushButton(tr("Response file..."), this);
    b_responseFile->setObjectName("b_responseFile");
    e_sensitivity = new QLineEdit(this);
    e_sensitivity->setObjectName("e_sensitivity");
    e_sensitivity->setPlaceholderText(tr("or counts per m/s"));
    e_sensitivity->setMaximumWidth(e_sensitivity->fontMetrics().horizontalAdvance(QStringLiteral("or counts per m/s")) + 24);
    l_response = new QLabel(this);
    l_response->setObjectName("l_response");
    l_response->setWordWrap(true);
    plot_ = new NoisePsdPlot(this);
    plot_->setObjectName("noisePlot");
    l_verdicts = new QLabel(this);
    l_verdicts->setObjectName("l_verdicts");
    l_verdicts->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("PSD of the last"), this));
    controls->addWidget(sb_minutes);
    controls->addSpacing(12);
    controls->addWidget(b_responseFile);
    controls->addWidget(e_sensitivity);
    controls->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(controls);
    layout->addWidget(l_response);
    layout->addWidget(plot_, 1);
    layout->addWidget(l_verdicts);

    const QSettings settings;
    const QString key = settingsKey(serial_);
    choice_.stationXmlPath = settings.value(key + QStringLiteral("/file")).toString();
    bool ok = false;
    const double sensitivity = settings.value(key + QStringLiteral("/sensitivity")).toDouble(&ok);
    // A missing or unreadable entry leaves ok false, so the choice keeps no sensitivity.
    if (ok && sensitivity > 0)
        choice_.countsPerMeterPerSecond = sensitivity;
    showChoice();

    // Connected only after the initial minutes and the stored choice are set, so that setting them
    // does not start a refresh.
    connect(sb_minutes, qOverload<int>(&QSpinBox::valueChanged), this, &NoiseView::refresh);
    connect(b_responseFile, &QPushButton::clicked, this, &NoiseView::chooseResponseFile);
    connect(e_sensitivity, &QLineEdit::editingFinished, this, &NoiseView::sensitivityEdited);
    connect(&timer_, &QTimer::timeout, this, &NoiseView::refresh);
    // Only the interval is set here; showEvent() starts the timer.
    timer_.setInterval(kRefreshMs);
    refresh();
}

// Empties the history first, so that a new stream is not mixed with the samples of the one before.
// The feed shares ownership of the history, which therefore outlives this view if the feed does.
std::shared_ptr<Encoder> NoiseView::newFeed() {
    history_->clear();
    refresh();
    return std::make_shared<LiveNoiseFeed>(history_);
}

int NoiseView::minutes() const { return sb_minutes->value(); }

void NoiseView::setMinutes(int minutes) { sb_minutes->setValue(minutes); }

void NoiseView::setResponseChoice(const ResponseChoice& choice) {
    choice_ = choice;
    // Responses are resolved once per channel and estimators are built on them, so both must go
    // when the choice changes. A computation still running holds its own references to its
    // estimators; its result is published and the refresh asked for below follows it.
    states_.clear();
    saveChoice();
    showChoice();
    refresh();
}

void NoiseView::chooseResponseFile() {
    const QString path = QFileDialog::getOpenFileName(this, tr("The recorder's response (StationXML)"), QFileInfo(choice_.stationXmlPath).path(),
                                                      tr("StationXML (*.xml);;All files (*)"));
    if (path.isEmpty())
        return;
    // Starts from a copy of the current choice, so a typed sensitivity is kept beside the new
    // file.
    ResponseChoice choice = choice_;
    choice.stationXmlPath = path;
    setResponseChoice(choice);
}

void NoiseView::sensitivityEdited() {
    ResponseChoice choice = choice_;
    const QString text = e_sensitivity->text().trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Empty text clears the sensitivity and "1.5e9" sets it, while "0", "abc" or "inf" only show
    // the message and leave the choice in force as it was.
    if (text.isEmpty())
        choice.countsPerMeterPerSecond.reset();
    else if (ok && value > 0 && std::isfinite(value))
        choice.countsPerMeterPerSecond = value;
    else {
        l_response->setText(tr("\"%1\" is not a sensitivity: type counts per m/s above 0, such as 1.5e9.").arg(text));
        return;
    }
    // Return pressed on an unchanged value also ends up here; without this test it would throw
    // away the estimators.
    if (choice.countsPerMeterPerSecond != choice_.countsPerMeterPerSecond)
        setResponseChoice(choice);
}

void NoiseView::saveChoice() {
    QSettings settings;
    const QString key = settingsKey(serial_);
    settings.setValue(key + QStringLiteral("/file"), choice_.stationXmlPath);
    // An unset sensitivity is removed from the settings, or the old value would come back with the
    // next view of this recorder.
    if (choice_.countsPerMeterPerSecond)
        settings.setValue(key + QStringLiteral("/sensitivity"), *choice_.countsPerMeterPerSecond);
    else
        settings.remove(key + QStringLiteral("/sensitivity"));
}

void NoiseView::showChoice() {
    e_sensitivity->setText(choice_.countsPerMeterPerSecond ? QString::number(*choice_.countsPerMeterPerSecond, 'g', 6) : QString());
    // With both a file and a sensitivity chosen, the label names the file. Whether the file yields
    // a response shows up per channel, in the lines refresh() makes.
    if (!choice_.stationXmlPath.isEmpty())
        l_response->setText(tr("Response: %1").arg(QDir::toNativeSeparators(choice_.stationXmlPath)));
    else if (choice_.countsPerMeterPerSecond)
        l_response->setText(tr("Response: flat sensitivity %1 counts per m/s").arg(*choice_.countsPerMeterPerSecond, 0, 'g', 6));
    else
        l_response->setText(tr("No response chosen: choose the recorder's StationXML file, or type a flat sensitivity."));
}

void NoiseView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
    // The timer stood still while the view was hidden, so the plot is brought up to date at once.
    refresh();
}

void NoiseView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void NoiseView::refresh() {
    // One computation at a time; a refresh asked for meanwhile follows it.
    if (computing_) {
        refreshAgain_ = true;
        return;
    }
    const double seconds = minutes() * 60.0;
    auto jobs = std::make_shared<std::vector<PsdJob>>();
    QStringList lines;
    int index = 0;
    for (const auto& channel : history_->newest(seconds)) {
        const QString name = channel.location.isEmpty() ? channel.channel : channel.location + '.' + channel.channel;
        const QString key = channel.location + '.' + channel.channel;
        ChannelState& state = states_[key];
        // Counted for skipped channels too, so a channel's palette colour does not change when an
        // earlier one becomes ready.
        const int channelIndex = index++;
        // A failed lookup is kept as well: its error is repeated at each refresh until
        // setResponseChoice() clears the states.
        if (!state.response) {
            const ChannelCode code{QString(), channel.station, channel.location, channel.channel};
            state.response = choice_.resolve(code, QDateTime::currentDateTimeUtc());
        }
        if (!state.response->response) {
            lines << tr("%1: %2").arg(name, state.response->error);
            continue;
        }
        // 10 minutes at 100 samples per second need 600 * 100 = 60000 samples without a gap. A run
        // of 270 seconds is reported as 4.5 of 10 min.
        const int windowSamples = int(std::lround(seconds * channel.newest.rate));
        if (int(channel.newest.samples.size()) < windowSamples) {
            lines << tr("%1: %2 of %3 min without a gap so far").arg(name).arg(channel.runSeconds / 60.0, 0, 'f', 1).arg(minutes());
            continue;
        }
        // Reused between refreshes while window and rate stay the same; going from 10 to 20
        // minutes at 100 samples per second asks for 120000 samples and a new estimator.
        if (!state.estimator || state.estimator->windowSamples() != windowSamples || state.estimator->rate() != channel.newest.rate)
            state.estimator = std::make_shared<PsdEstimator>(channel.newest.rate, windowSamples, *state.response->response);
        const std::optional<QColor> color = colorOf_ ? colorOf_(channel.location, channel.channel) : std::nullopt;
        lines << QString(); // the verdict, once computed
        // The job carries the index of its empty line, so publish() can put the verdict there and
        // the channels keep their order.
        jobs->push_back({lines.size() - 1, name, color.value_or(DataStreamWidget::paletteColor(channelIndex)), channel.newest, state.estimator,
                         state.response->response->description(), {}});
    }
    if (jobs->empty()) {
        publish(lines, *jobs);
        return;
    }
    // The spectra on a thread of their own: an hour of a fast recorder's channels takes long
    // enough to be felt in the window. The estimators are this view's, used by one thread at a time.
    computing_ = true;
    // The view may be deleted while the thread runs. The worker only passes the pointer on; it is
    // tested on the application's thread, where the view lives.
    QPointer<NoiseView> self(this);
    std::thread([self, jobs, lines] {
        for (PsdJob& job : *jobs)
            job.db = job.estimator->windowLevels(job.run.samples.data());
        // Queued on qApp rather than on the view, which may be gone by then.
        QMetaObject::invokeMethod(qApp, [self, jobs, lines] {
            if (self)
                self->publish(lines, *jobs);
        }, Qt::QueuedConnection);
    }).detach();
}

void NoiseView::publish(QStringList lines, const std::vector<PsdJob>& jobs) {
    // Cleared first, or the refresh at the end would only set refreshAgain_ again and start
    // nothing.
    computing_ = false;
    std::vector<NoisePsdPlot::Curve> curves;
    QString responses;
    for (const PsdJob& job : jobs) {
        const NoiseVerdict verdict = NoiseVerdict::of(job.estimator->bins().periods, job.db);
        lines[job.line] = tr("%1: %2").arg(job.name, verdict.text());
        curves.push_back({job.name, job.color, job.estimator->bins().periods, job.db});
        // The caption ends up with the response description of the last job.
        responses = job.response;
    }
    if (lines.isEmpty())
        lines << tr("No stream yet: start the stream to see its noise.");
    verdicts_ = lines;
    l_verdicts->setText(lines.join('\n'));
    plot_->setCurves(std::move(curves), tr("PSD of the last %1 min, dB above the NLNM per band below%2")
                                            .arg(minutes())
                                            .arg(responses.isEmpty() ? QString() : tr("; response: ") + responses));
    Q_EMIT refreshed();
    if (refreshAgain_) {
        // Reset before the call: with no jobs, refresh() calls publish() directly, and a flag
        // still set would make the two call each other without end.
        refreshAgain_ = false;
        refresh();
    }
}
