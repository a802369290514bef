/*
 * Reads miniSEED recordings into memory, draws their channels as traces and computes the PPSD of
 * one channel over the span drawn. The constructor builds the widgets and starts a detached
 * thread, which posts its progress and the channels back to the GUI thread; there they are stored,
 * drawn and announced with loaded(). computePpsd() later hands a copy of one channel to a second
 * thread in the same manner. Widgets and members are changed on the GUI thread alone, and each
 * posted step first checks that the tab still exists.
 */
#include "ui/common/noise/recordingtab.h"

#include "noiseplot/ppsdpicture.h"
#include "ui/common/datastreamwidget/datastreamwidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Hands Qt the milliseconds since 1970 as UTC, so that times read the same whatever zone the
// computer is set to: 1970-01-02 00:00 becomes 86400000.
QDateTime toDateTime(const boost::posix_time::ptime& t) { return QDateTime::fromMSecsSinceEpoch((t - kEpoch).total_milliseconds(), Qt::UTC); }

QString minutes(const boost::posix_time::ptime& t) { return toDateTime(t).toString("yyyy-MM-dd HH:mm"); }

} // namespace

// What the worker threads and the tab share: the tab may be closed while a thread still runs,
// which then finds `alive` false and drops its result.
struct RecordingTab::Shared {
    // Atomic because the destructor clears it while a worker may be reading it. Workers hold their
    // own shared_ptr to this struct, so the flag outlives the tab.
    std::atomic<bool> alive{true};
};

// startReading() comes last because it uses the widgets. Its results are queued, so none arrives
// before control is back in the event loop, and the creator has time to connect to loaded() and
// failed().
RecordingTab::RecordingTab(const QStringList& paths, QWidget* parent) : QWidget(parent), shared_(std::make_shared<Shared>()) {
    const QFileInfo first(paths.value(0));
    title_ = paths.size() == 1 ? first.fileName() : tr("%1 (+%2)").arg(first.fileName()).arg(paths.size() - 1);
    l_status = new QLabel(this);
    l_status->setObjectName("l_status");
    l_status->setWordWrap(true);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("progress");
    progress_->setRange(0, 100);
    traces_ = new DataStreamWidget(this);
    traces_->setObjectName("traces");
    traces_->setMinimumHeight(180);
    cb_channel = new QComboBox(this);
    cb_channel->setObjectName("cb_channel");
    cb_channel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    b_responseFile = new QPushButton(tr("Response file..."), this);
    b_responseFile->setObjectName("b_responseFile");
    e_sensitivity = new QLineEdit(this);
    e_sensitivity->setObjectName("e_sensitivity");
    e_sensitivity->setPlaceholderText(tr("or counts per m/s"));
    e_sensitivity->setMaximumWidth(e_sensitivity->fontMetrics().horizontalAdvance(QStringLiteral("or counts per m/s")) + 24);
    b_compute = new QPushButton(tr("PPSD of the span shown"), this);
    b_compute->setObjectName("b_compute");
    l_picture = new QLabel(this);
    l_picture->setObjectName("l_picture");
    l_picture->setAlignment(Qt::AlignCenter);
    l_picture->setMinimumSize(400, 300);
    // showPicture() fits the pixmap to the label, so the pixmap's size must not count in the
    // layout; otherwise a large picture could keep the label from shrinking.
    l_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Channel:"), this));
    controls->addWidget(cb_channel);
    controls->addWidget(b_responseFile);
    controls->addWidget(e_sensitivity);
    controls->addWidget(b_compute);
    controls->addStretch();
    auto* ppsd = new QWidget(this);
    auto* ppsdLayout = new QVBoxLayout(ppsd);
    ppsdLayout->setContentsMargins(0, 0, 0, 0);
    ppsdLayout->addLayout(controls);
    ppsdLayout->addWidget(l_picture, 1);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(traces_);
    splitter->addWidget(ppsd);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({300, 600});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(l_status);
    layout->addWidget(progress_);
    layout->addWidget(splitter, 1);

    connect(b_compute, &QPushButton::clicked, this, &RecordingTab::computePpsd);
    connect(b_responseFile, &QPushButton::clicked, this, &RecordingTab::chooseResponseFile);
    connect(e_sensitivity, &QLineEdit::editingFinished, this, &RecordingTab::sensitivityEdited);
    b_compute->setEnabled(false);
    startReading(paths);
}

// Does not wait for a worker: a detached thread finishes its reading or computing, then sees the
// flag and posts no result.
RecordingTab::~RecordingTab() { shared_->alive = false; }

QString RecordingTab::statusText() const { return l_status->text(); }

void RecordingTab::startReading(const QStringList& paths) {
    l_status->setText(tr("Reading %1...").arg(paths.join(", ")));
    // Becomes null when the tab is destroyed. It is tested inside the posted functions, on the GUI
    // thread, where the tab cannot vanish between the test and the use.
    QPointer<RecordingTab> self(this);
    const auto shared = shared_;
    std::thread([self, shared, paths] {
        MiniseedSamplesReader reader(std::nullopt);
        const QStringList files = reader.filesFor(paths);
        qint64 bytes = 0;
        for (const QString& file : files)
            bytes += QFileInfo(file).size();
        // Every sample of the tab is held in memory, about four times the miniSEED's size: a
        // whole fleet's archive is for morvelctl psd, one station's or a few days' for the tab.
        if (bytes > kLargestRecording) {
            const QString error = tr("%1 hold %2 MiB of miniSEED, more than the %3 MiB a tab shows: open one station's folder or "
                                     "fewer files, or use morvelctl psd.")
                                      .arg(paths.join(", "))
                                      .arg(bytes >> 20)
                                      .arg(kLargestRecording >> 20);
            // Posted to qApp and not to the tab, since the application object outlives the tab and
            // its thread is the one where widgets may be changed.
            QMetaObject::invokeMethod(qApp, [self, error] {
                if (!self)
                    return;
                self->l_status->setText(error);
                Q_EMIT self->failed(error);
            }, Qt::QueuedConnection);
            return;
        }
        reader.readAll(files, [&](qint64 done, qint64 total) {
            // A total of 0 counts as done, which avoids a division by zero; 50 of 200 gives 25.
            const int percent = total > 0 ? int(done * 100 / total) : 100;
            QMetaObject::invokeMethod(qApp, [self, percent] { if (self) self->progress_->setValue(percent); }, Qt::QueuedConnection);
        });
        // Shared, so that copying the posted function copies a pointer and not the samples, and so
        // that a lambda that is not mutable can still move them out.
        auto channels = std::make_shared<std::vector<MiniseedSamplesReader::Channel>>(reader.channels());
        const QString error = files.isEmpty() ? tr("No miniSEED files in %1.").arg(paths.join(", ")) : reader.error();
        const int skipped = reader.skippedRecords();
        const int fileCount = int(files.size());
        if (!shared->alive)
            return;
        QMetaObject::invokeMethod(qApp, [self, channels, error, skipped, fileCount] {
            if (!self)
                return;
            self->channels_ = std::move(*channels);
            self->progress_->setValue(100);
            // An error is a failure only when nothing was read. With channels at hand the tab
            // shows them and adds the error to the status text.
            if (!error.isEmpty() && self->channels_.empty()) {
                self->l_status->setText(error);
                Q_EMIT self->failed(error);
                return;
            }
            QString text = tr("%1 channel(s) from %2 file(s)").arg(self->channels_.size()).arg(fileCount);
            if (skipped > 0)
                text += tr("; %1 record(s) could not be read and are left out").arg(skipped);
            if (!error.isEmpty())
                text += tr("; %1").arg(error);
            self->l_status->setText(text + '.');
            self->showChannels();
            Q_EMIT self->loaded();
        }, Qt::QueuedConnection);
    }).detach();
}

// The combo box, channels_ and the group take the channels in the same order, so one index means
// the same channel in all three; computePpsd() relies on it. Each channel needs at least one run,
// as its first run sets the buffer's rate.
void RecordingTab::showChannels() {
    auto group = std::make_shared<ChannelGroup>();
    boost::posix_time::ptime first, last;
    for (const auto& channel : channels_) {
        cb_channel->addItem(channel.code.toString());
        for (const auto& run : channel.runs) {
            // A default ptime is special (not a date), so the first run seen sets both ends and
            // later runs only widen them.
            if (first.is_special() || run.start < first)
                first = run.start;
            if (last.is_special() || run.end() > last)
                last = run.end();
        }
    }
    for (const auto& channel : channels_) {
        auto buffer = std::make_shared<ChannelBuffer>(channel.code.channel);
        buffer->setLocation(channel.code.location);
        buffer->setSamplingRate(int(channel.runs.front().rate));
        group->addChannel(buffer);
    }
    group->stationInfo().stationName = channels_.empty() ? QString() : channels_.front().code.station;
    traces_->setChannelGroup(group);
    if (!first.is_special())
        traces_->setSecondsOnScreen(std::max(10.0, double((last - first).total_seconds())));
    // The trace view joins what follows without a long gap; after a long one it starts again, and
    // the span shown (and so the PPSD) is from there on.
    for (size_t c = 0; c < channels_.size(); ++c) {
        const auto buffer = group->channel(int(c));
        for (const auto& run : channels_[c].runs) {
            // The buffer's rate is an int, so rates are compared as whole numbers: after a first
            // run at 100 Hz, one at 100.4 Hz is drawn and one at 50 Hz is left out of the traces.
            if (int(run.rate) != buffer->samplingRate())
                continue;
            const QVector<int> samples(run.samples.begin(), run.samples.end());
            try {
                buffer->write(samples, run.start);
            } catch (const std::exception&) {
                // Dropping the earlier samples here affects the trace only; channels_ keeps them.
                buffer->clear();
                buffer->setSamplingRate(int(run.rate));
                buffer->write(samples, run.start);
            }
        }
    }
    b_compute->setEnabled(!channels_.empty());
    traces_->update();
}

void RecordingTab::setChannelIndex(int index) { cb_channel->setCurrentIndex(index); }

void RecordingTab::setResponseChoice(const ResponseChoice& choice) {
    choice_ = choice;
    e_sensitivity->setText(choice.countsPerMeterPerSecond ? QString::number(*choice.countsPerMeterPerSecond, 'g', 6) : QString());
}

void RecordingTab::chooseResponseFile() {
    const QString path = QFileDialog::getOpenFileName(this, tr("The channel's response (StationXML)"), QString(), tr("StationXML (*.xml);;All files (*)"));
    if (path.isEmpty())
        return;
    choice_.stationXmlPath = path;
    b_responseFile->setToolTip(path);
}

// An empty field removes the sensitivity. Text that is no number, or is zero, negative or not
// finite, changes only the status line, so the last valid value stays in force: typing "abc" after
// 1.5e9 keeps 1.5e9.
void RecordingTab::sensitivityEdited() {
    const QString text = e_sensitivity->text().trimmed();
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (text.isEmpty())
        choice_.countsPerMeterPerSecond.reset();
    else if (ok && value > 0 && std::isfinite(value))
        choice_.countsPerMeterPerSecond = value;
    else
        l_status->setText(tr("\"%1\" is not a sensitivity: type counts per m/s above 0, such as 1.5e9.").arg(text));
}

// Checks and copies on the GUI thread, computes on a worker and takes the result back on the GUI
// thread. One computation runs at a time: a call made while computing_ is set returns without a
// signal.
void RecordingTab::computePpsd() {
    const int index = cb_channel->currentIndex();
    if (computing_ || index < 0 || index >= int(channels_.size()))
        return;
    const MiniseedSamplesReader::Channel& channel = channels_[size_t(index)];
    const auto buffer = traces_->channelGroup() ? traces_->channelGroup()->channel(index) : nullptr;
    // The span shown: from the oldest sample the trace view holds to the end.
    const boost::posix_time::ptime shownFrom = buffer ? buffer->startTime() : boost::posix_time::ptime();
    // Resolved before computing_ is set, so a missing response is reported at once and the button
    // stays usable.
    const auto resolved = choice_.resolve(channel.code, toDateTime(channel.runs.front().start));
    if (!resolved.response) {
        const QString reason = tr("%1: %2").arg(channel.code.toString(), resolved.error);
        l_status->setText(reason);
        Q_EMIT failed(reason);
        return;
    }
    computing_ = true;
    b_compute->setEnabled(false);
    progress_->setValue(0);
    l_status->setText(tr("Computing the PPSD of %1...").arg(channel.code.toString()));
    QPointer<RecordingTab> self(this);
    const auto shared = shared_;
    const InstrumentResponse response = *resolved.response;
    // channel and response are captured by value, so the worker reads no member of a tab that may
    // be closed meanwhile.
    std::thread([self, shared, channel, shownFrom, response] {
        std::vector<SampleRun> runs;
        size_t total = 0;
        for (const auto& run : channel.runs) {
            // Without a start time from the trace view the runs are taken whole; a run left with
            // no samples after the cut is skipped below.
            SampleRun shown = shownFrom.is_special() ? run : run.between(shownFrom, {});
            total += shown.samples.size();
            if (!shown.samples.empty())
                runs.push_back(std::move(shown));
        }
        QString error;
        std::shared_ptr<Ppsd> ppsd;
        // The second test means fewer than 64 samples in a window (64 / 16 = 4), which is refused
        // like having no samples. The test for empty must come first, as front() needs an element.
        if (runs.empty() || runs.front().rate * Ppsd::kWindowSeconds / 16 < 4)
            error = tr("%1 has no samples to compute a PPSD from").arg(channel.code.toString());
        else {
            ppsd = std::make_shared<Ppsd>(runs.front().rate, response);
            size_t done = 0;
            for (const auto& run : runs) {
                ppsd->add(run, [&](size_t d) {
                    // done counts the finished runs and d the progress in the current one: with
                    // runs of 300 and 100 samples, 50 into the second is 350 of 400, shown as 87.
                    const int percent = total ? int((done + d) * 100 / total) : 100;
                    QMetaObject::invokeMethod(qApp, [self, percent] { if (self) self->progress_->setValue(percent); }, Qt::QueuedConnection);
                });
                done += run.samples.size();
            }
        }
        if (!shared->alive)
            return;
        QMetaObject::invokeMethod(qApp, [self, ppsd, error, channel, response] {
            if (!self)
                return;
            self->computing_ = false;
            self->b_compute->setEnabled(true);
            self->progress_->setValue(100);
            // ppsd is null whenever error is set, so error must be tested first. A failure leaves
            // the statistics and picture of an earlier PPSD in place.
            if (!error.isEmpty() || ppsd->windows().empty()) {
                const QString reason = error.isEmpty() ? tr("%1: no hour of the span shown is without a gap").arg(channel.code.toString()) : error;
                self->l_status->setText(reason);
                Q_EMIT self->failed(reason);
                return;
            }
            self->statistics_ = ppsd->statistics();
            const auto first = ppsd->windows().front().start;
            const auto last = ppsd->windows().back().start + boost::posix_time::seconds(int(Ppsd::kWindowSeconds));
            PpsdPicture::Caption caption;
            caption.title = tr("%1   %2 – %3 UTC").arg(channel.code.toString(), minutes(first), minutes(last));
            caption.lines << tr("%1 one-hour windows; response: %2").arg(self->statistics_->windows).arg(response.description());
            self->picture_ = PpsdPicture::draw(*self->statistics_, caption);
            self->l_status->setText(tr("PPSD of %1: %2 one-hour windows from %3 to %4 UTC.")
                                        .arg(channel.code.toString())
                                        .arg(self->statistics_->windows)
                                        .arg(minutes(first), minutes(last)));
            self->showPicture();
            Q_EMIT self->ppsdComputed();
        }, Qt::QueuedConnection);
    }).detach();
}

// Scales from picture_ each time and not from the pixmap on display, so repeated resizing does not
// blur it. An 800x600 picture in a 400x400 label becomes 400x300.
void RecordingTab::showPicture() {
    if (picture_.isNull())
        return;
    l_picture->setPixmap(QPixmap::fromImage(picture_).scaled(l_picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void RecordingTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showPicture();
}
