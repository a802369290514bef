#include "ui/common/datastreamwidget/channelview.h"

#include "log.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QPen>
#include <algorithm>
#include <limits>

namespace {
// Columns left of this are hidden behind the scale.
constexpr double kTraceLeftEnd = 45;
// The label starts right of the scale's numbers.
constexpr int kLabelLeft = 60;
} // namespace

ChannelView::ChannelView(const ChannelBuffer::Ptr& buffer, EnvelopeReading reading) : buffer_(buffer), reading_(reading) {}

void ChannelView::setXScale(double secondsOnScreen) {
    LOG(TRACE) << "Old: " << secondsOnScreen_ << "; new: " << secondsOnScreen;
    secondsOnScreen_ = secondsOnScreen;
}

int ChannelView::yOf(int value) const {
    return static_cast<int>(yScale_ * (centreValue_ - static_cast<double>(value)) + geometry_.top() + geometry_.height() / 2);
}

void ChannelView::draw(QPainter& painter, int width, const boost::posix_time::ptime& reference) {
    drawingWidth_ = width;
    // A row of no height has no scale: nothing to draw.
    if (geometry_.height() <= 0 || width <= 0)
        return;
    drawTrace(painter, reference);
    // Over the trace, and also on a row that has no samples yet.
    drawLabel(painter);
}

void ChannelView::drawTrace(QPainter& painter, const boost::posix_time::ptime& reference) {
    const int rate = buffer_->samplingRate();
    const double samplesPerPixel = std::max(1.0, rate * secondsOnScreen_ / drawingWidth_);
    // Rates come from the recorder: their product with the seconds is worked out in floating point.
    const double wanted = 2.0 * rate * secondsOnScreen_;
    const int count = wanted < std::numeric_limits<int>::max() ? static_cast<int>(wanted) : std::numeric_limits<int>::max();
    const bool read = reading_ == EnvelopeReading::Summarized ? buffer_->summarizedEnvelope(count, samplesPerPixel, envelope_)
                                                                : buffer_->envelope(count, samplesPerPixel, envelope_);
    if (!read || envelope_.minima.isEmpty() || envelope_.maxima.isEmpty())
        return;

    const boost::posix_time::ptime end = buffer_->endTime();
    if (end.is_special() || secondsOnScreen_ <= 0)
        return;
    const double lag = drawingWidth_ * static_cast<double>((reference - end).total_milliseconds()) / (secondsOnScreen_ * 1000) + 0.5;
    traceStart_ = geometry_.width() - 2 - lag;

    centreValue_ = envelope_.average;
    double maximum = envelope_.maximum;
    double minimum = envelope_.minimum;
    if (maximum == minimum) {
        maximum += 1;
        minimum -= 1;
    }
    yScale_ = geometry_.height() / (1.05 * (maximum - minimum));

    QPen pen(color_, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    const QVector<int>& minima = envelope_.minima;
    const QVector<int>& maxima = envelope_.maxima;
    // A gap is drawn as a gap, as wide as its time: the older run moves left by it and is not
    // joined to the newer one. Run ends counted in samples back from the newest.
    struct Gap {
        double newestOffset;
        double pixels;
    };
    QVector<Gap> gaps;
    const QVector<ChannelBuffer::Discontinuity> bounds = buffer_->runBounds();
    const double pixelsPerSecond = drawingWidth_ / secondsOnScreen_;
    for (int k = bounds.size() - 2; k >= 1; --k) {
        const auto& older = bounds[k - 1];
        const auto& newer = bounds[k];
        const double olderEnd = static_cast<double>((older.time - bounds.front().time).total_microseconds()) / 1e6 +
                                static_cast<double>(newer.offset - older.offset) / rate;
        const double newerStart = static_cast<double>((newer.time - bounds.front().time).total_microseconds()) / 1e6;
        gaps.append({static_cast<double>(bounds.back().offset - newer.offset), (newerStart - olderEnd) * pixelsPerSecond});
    }

    // One call for all columns: the painter's cost per call outweighs that of a short line.
    columns_.clear();
    double x = traceStart_;
    int nextGap = 0;
    for (int i = 1; i < minima.size() - 1; ++i) {
        bool afterGap = false;
        while (nextGap < gaps.size() && i * samplesPerPixel > gaps[nextGap].newestOffset) {
            x -= gaps[nextGap++].pixels;
            afterGap = true;
        }
        // Each column reaches to the previous one, so that steep edges stay joined; not across a gap.
        const int low = afterGap ? minima[i] : std::min(minima[i], maxima[i - 1]);
        const int high = afterGap ? maxima[i] : std::max(maxima[i], minima[i - 1]);
        if (afterGap && x < kTraceLeftEnd)
            break;
        columns_.append(QLine(static_cast<int>(x), yOf(low), static_cast<int>(x), yOf(high)));
        if (x < kTraceLeftEnd)
            break;
        x -= 1;
    }
    painter.drawLines(columns_);
    drawScale(painter);
}

void ChannelView::drawScale(QPainter& painter) const {
    painter.setFont(font_);
    const int half = geometry_.height() / 2;
    const int top = geometry_.top();
    const int bottom = geometry_.bottom();
    painter.drawLine(3, bottom + 2, 3, top + 2);
    for (const int y : {top + 2, top + half, bottom + 2})
        painter.drawLine(3, y, 10, y);
    painter.drawText(10, top + 12, QStringLiteral("+%1").arg(static_cast<int>(half / yScale_)));
    painter.drawText(10, top + half, QString::number(centreValue_));
    painter.drawText(10, bottom - 8, QString::number(static_cast<int>(-half / yScale_)));
}

QString ChannelView::label() const {
    const QString separator = QStringLiteral(" \u00b7 ");
    QStringList parts{buffer_->name()};
    if (buffer_->samplingRate() > 0)
        parts << tr("%1 Hz").arg(buffer_->samplingRate());
    parts << tr("counts");
    return parts.join(separator);
}

void ChannelView::drawLabel(QPainter& painter) const {
    painter.setFont(font_);
    const QString text = label();
    const QFontMetrics metrics(font_);
    const QRect box(kLabelLeft, geometry_.top() + 2, metrics.horizontalAdvance(text) + 6, metrics.height() + 2);
    // On black, so that the trace under it does not hide it.
    painter.fillRect(box, Qt::black);
    painter.setPen(color_);
    painter.drawText(box.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignVCenter, text);
}
