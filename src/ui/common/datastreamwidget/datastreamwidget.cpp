/*
 * Paints a channel group as stacked rows over one time axis and decides when a repaint is due. A
 * timer polls the group: refreshIfChanged() compares sampling rates and data revisions with those
 * last used and asks for a repaint when the data or the view has changed. A new group, a resize or
 * a hidden channel leads to rebuildChannelViews(), which makes new rows and has
 * applyMemoryBudget() size their buffers. paintEvent() also compares the rows with the group, so
 * channels that appear, vanish or move are picked up there.
 */
#include "ui/common/datastreamwidget/datastreamwidget.h"

#include "log.h"
#include "ui/common/datastreamwidget/timeaxis.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {
const QColor kFrameColor(100, 36, 36);
} // namespace

DataStreamWidget::DataStreamWidget(QWidget* parent) : QWidget(parent) {
    // Qt then does not clear the widget before painting, so each path through paintEvent() has to
    // fill the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    refreshTimer_.setInterval(kRefreshIntervalMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &DataStreamWidget::refreshIfChanged);
    refreshTimer_.start();
}

QColor DataStreamWidget::paletteColor(int channelIndex) {
    static const QColor kPalette[] = {QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(96, 128, 192),
                                      QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 255, 0),
                                      QColor(0, 128, 128), QColor(128, 0, 128), QColor(128, 128, 0)};
    // The colours repeat after nine channels, so index 10 gets the same green as index 1. The
    // index must not be negative.
    return kPalette[channelIndex % 9];
}

void DataStreamWidget::setChannelGroup(const ChannelGroup::Ptr& group) {
    group_ = group;
    // Cleared here as well, because rebuildChannelViews() returns early without a group and would
    // leave the old group's rows in place.
    views_.clear();
    rebuildChannelViews();
}

void DataStreamWidget::setSecondsOnScreen(double seconds) {
    LOG(TRACE) << "Old: " << secondsOnScreen_ << "; new: " << seconds;
    secondsOnScreen_ = static_cast<int>(seconds);
    applyMemoryBudget();
}

QVector<int> DataStreamWidget::viewRates() const {
    QVector<int> rates;
    for (const auto& view : views_)
        rates.append(view->buffer()->samplingRate());
    return rates;
}

void DataStreamWidget::applyMemoryBudget() {
    // The rates are noted together with the plan made from them, so that refreshIfChanged() can
    // tell when the plan no longer fits.
    sizedRates_ = viewRates();
    plan_ = TraceMemoryBudget::plan(sizedRates_, secondsOnScreen_);
    for (int i = 0; i < views_.size(); ++i) {
        try {
            views_[i]->buffer()->resizeKeepingNewest(plan_.capacities[i]);
        } catch (const std::bad_alloc&) {
            // The ring keeps its size; the trace then covers less time than the screen.
            LOG(WARNING) << "No memory for " << plan_.capacities[i] << " samples of channel " << views_[i]->buffer()->name().toStdString();
        }
        // The rows get the plan's seconds, which can differ from those asked for. All rows get the
        // same value, which the shared time axis relies on.
        views_[i]->setXScale(plan_.seconds);
    }
    viewChanged_ = true;
    Q_EMIT secondsLimited(plan_.limited, plan_.seconds, plan_.bytesAsked);
}

void DataStreamWidget::enableChannel(const QString& name) {
    LOG(TRACE) << "Enable channel: " << name.toStdString();
    // Names are kept apart from the rows, so a channel can be hidden before it exists and stays
    // hidden when the group is replaced.
    disabled_.remove(name);
    rebuildChannelViews();
}

void DataStreamWidget::disableChannel(const QString& name) {
    LOG(TRACE) << "Disable channel: " << name.toStdString();
    disabled_.insert(name);
    rebuildChannelViews();
}

void DataStreamWidget::rebuildChannelViews() {
    if (!group_)
        return;
    LOG(TRACE) << "";
    views_.clear();
    viewChanged_ = true;
    // Only names the group has take rows away; a name disabled ahead of its channel takes none.
    int shown = 0;
    for (int i = 0; i < group_->channelCount(); ++i)
        shown += !disabled_.contains(group_->channel(i)->name());
    // With every channel hidden the rows are already gone, and going on would divide by zero.
    if (shown == 0)
        return;
    // A window too small for its channels gives them rows of no height, which draw nothing.
    const double rowHeight = std::max(0.0, static_cast<double>(height() - kTimeAxisHeight) / shown);
    for (int i = 0; i < group_->channelCount(); ++i) {
        const ChannelBuffer::Ptr buffer = group_->channel(i);
        if (disabled_.contains(buffer->name()))
            continue;
        auto view = std::make_shared<ChannelView>(buffer, reading_);
        // The colour follows the place in the group, not the row, so hiding one channel does not
        // recolour the others.
        view->setColor(paletteColor(i));
        // The top is worked out from the unrounded height, so rounding does not add up: 200 pixels
        // for three rows give tops of 0, 66 and 133, each row 66 high.
        view->setGeometry(QRect(kScaleWidth, static_cast<int>(views_.size() * rowHeight), width(), static_cast<int>(rowHeight)));
        views_.append(view);
    }
    applyMemoryBudget();
}

// Needs a group; paintEvent() calls it only after checking for one.
bool DataStreamWidget::channelConfigurationChanged() const {
    QVector<ChannelBuffer::Ptr> shown;
    for (const ChannelBuffer::Ptr& buffer : group_->channels())
        if (!disabled_.contains(buffer->name()))
            shown.append(buffer);
    if (views_.size() != shown.size()) {
        LOG(DEBUG) << "Channel number changed: " << views_.size() << " -> " << shown.size();
        return true;
    }
    // The group re-sorts when the recorder's channel order arrives: the rows follow it.
    for (int i = 0; i < shown.size(); ++i) {
        // Buffers are compared by identity and position, so a channel replaced by another of the
        // same name also counts as a change.
        if (views_[i]->buffer() != shown[i]) {
            LOG(DEBUG) << "View not found for channel: " << shown[i]->name().toStdString();
            return true;
        }
    }
    return false;
}

// One number stands for the state of the whole group: two channels at revisions 5 and 0 give 7,
// and no group gives 0. Hidden channels count too, so their data also cause repaints.
uint64_t DataStreamWidget::dataRevision() const {
    uint64_t revision = 0;
    if (group_) {
        for (int i = 0; i < group_->channelCount(); ++i)
            revision += group_->channel(i)->revision() + 1; // + 1: a new empty channel counts too
    }
    return revision;
}

void DataStreamWidget::refreshIfChanged() {
    // A rate that changes after the rows were built calls for another buffer size to cover the
    // same seconds. The new plan sets viewChanged_, so the repaint follows in this same call.
    if (viewRates() != sizedRates_)
        applyMemoryBudget();
    if (viewChanged_ || dataRevision() != paintedRevision_)
        update();
}

void DataStreamWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuildChannelViews();
}

void DataStreamWidget::paintEvent(QPaintEvent*) {
    ++framesPainted_;
    // Both marks are set before drawing. If the rows are rebuilt further down, viewChanged_ is set
    // again and the next timer tick paints one more frame.
    viewChanged_ = false;
    paintedRevision_ = dataRevision();
    QPainter painter(this);
    const QRect frame = rect().adjusted(1, 1, -1, -1);
    const auto drawFrame = [&] {
        painter.setPen(QPen(kFrameColor, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame);
    };
    if (!group_ || group_->channelCount() == 0) {
        painter.fillRect(rect(), Qt::black);
        drawFrame();
        return;
    }
    if (channelConfigurationChanged()) {
        LOG(TRACE) << "Emitting channelsChanged()";
        // Directly connected listeners run before the rows are rebuilt, so channels they enable or
        // disable here are already taken into account.
        Q_EMIT channelsChanged();
        rebuildChannelViews();
    }

    // The newest end time among the shown channels becomes the common right edge. The starting
    // date serves as a mark for "no data", which the check below looks for.
    boost::posix_time::ptime reference(boost::posix_time::min_date_time);
    for (const auto& view : views_) {
        const boost::posix_time::ptime end = view->buffer()->endTime();
        if (!end.is_special() && end > reference)
            reference = end;
    }
    painter.fillRect(rect(), Qt::black);
    // Nothing received yet: only the empty field.
    if (reference == boost::posix_time::ptime(boost::posix_time::min_date_time)) {
        drawFrame();
        return;
    }
    for (const auto& view : views_)
        view->draw(painter, width(), reference);
    // Drawn after the traces, so that they do not cover the frame.
    drawFrame();
    drawTimeAxis(painter, reference);
}

void DataStreamWidget::drawTimeAxis(QPainter& painter, const boost::posix_time::ptime& reference) const {
    if (views_.isEmpty())
        return;
    painter.setPen(QColor(255, 255, 255));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int bottom = rect().bottom();
    // The first row can speak for all, since each was given the same seconds.
    for (const timeaxis::Tick& tick : timeaxis::ticks(width(), views_.first()->secondsOnScreen(), reference)) {
        painter.drawLine(tick.x, bottom, tick.x, bottom - 10);
        const int textWidth = metrics.horizontalAdvance(tick.label);
        // The label is centred on its tick: at x 200 a text 40 wide starts at 180. Raising the
        // baseline by the descent keeps letters that reach below it clear of the tick.
        painter.drawText(tick.x - textWidth / 2, bottom - 10 - metrics.descent(), tick.label);
    }
}
