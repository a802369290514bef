/*
 * Maps period and power to pixels inside a rectangle and paints a noise plot there: grid, labels,
 * data curves and the reference noise models. The period axis is logarithmic and the decibel axis
 * linear, and every position on them comes from xOf and yOf, so the layers line up in whatever
 * order they are drawn. Each drawing method saves and restores the painter.
 */
#include "noiseplot/noiseplotframe.h"

#include "core/noise/noisemodels.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

// Both periods must be above zero for the logarithm, and the two ends of each axis must differ,
// since the mapping divides by their distance.
NoisePlotFrame::NoisePlotFrame(const QRectF& area, double shortestPeriod, double longestPeriod, double lowestDb, double highestDb)
    : area_(area), logShortest_(std::log10(shortestPeriod)), logLongest_(std::log10(longestPeriod)), lowestDb_(lowestDb), highestDb_(highestDb) {}

// With 0.1 to 100 s across an area starting at x = 100 and 300 wide, 1 s is one decade of three
// along, at x = 200. Periods outside the range land outside the area.
double NoisePlotFrame::xOf(double period) const {
    return area_.left() + (std::log10(period) - logShortest_) / (logLongest_ - logShortest_) * area_.width();
}

// Pixel y grows downwards, hence the subtraction from the bottom edge.
double NoisePlotFrame::yOf(double db) const { return area_.bottom() - (db - lowestDb_) / (highestDb_ - lowestDb_) * area_.height(); }

QPointF NoisePlotFrame::at(double period, double db) const { return {xOf(period), yOf(db)}; }

// Leaves room for what drawLabels writes outside the area: a font height of 10 gives margins of 45
// left, 10 top, 10 right and 30 bottom.
QRectF NoisePlotFrame::plotArea(const QRectF& bounds, int fontHeight) {
    return bounds.adjusted(4.5 * fontHeight, 1.0 * fontHeight, -1.0 * fontHeight, -3.0 * fontHeight);
}

void NoisePlotFrame::drawGrid(QPainter& painter) const {
    painter.save();
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0));
    // Rounding outwards takes in decades that are only partly visible; the check on x then drops
    // lines beyond the edges, with half a pixel of tolerance for rounding on the border.
    for (int decade = int(std::floor(logShortest_)); decade <= int(std::ceil(logLongest_)); ++decade)
        for (int m = 1; m <= 9; ++m) {
            const double period = m * std::pow(10.0, decade);
            const double x = xOf(period);
            if (x < area_.left() - 0.5 || x > area_.right() + 0.5)
                continue;
            painter.setPen(QPen(QColor(0, 0, 0, m == 1 ? 70 : 25), 0));
            painter.drawLine(QPointF(x, area_.top()), QPointF(x, area_.bottom()));
        }
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0));
    // Starts at the first multiple of 10 in range: a lower end of -195 gives -190.
    for (double db = std::ceil(lowestDb_ / 10) * 10; db <= highestDb_; db += 10)
        painter.drawLine(QPointF(area_.left(), yOf(db)), QPointF(area_.right(), yOf(db)));
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area_);
    painter.restore();
}

void NoisePlotFrame::drawLabels(QPainter& painter) const {
    painter.save();
    painter.setPen(Qt::black);
    const QFontMetrics metrics(painter.font());
    // Rounds inwards, so only decades in range are labelled. The 1e-9 keeps a decade at the very
    // end, where a logarithm a hair under 2 would otherwise lose the label 100.
    for (int decade = int(std::ceil(logShortest_ - 1e-9)); decade <= int(std::floor(logLongest_ + 1e-9)); ++decade) {
        const double period = std::pow(10.0, decade);
        // From 1 s up the period is written as an integer, because three significant digits would
        // turn 1000 into 1e+03.
        const QString text = period < 1 ? QString::number(period, 'g', 3) : QString::number(qint64(std::llround(period)));
        const double x = xOf(period);
        painter.drawText(QRectF(x - 40, area_.bottom() + 2, 80, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    }
    for (double db = std::ceil(lowestDb_ / 20) * 20; db <= highestDb_; db += 20)
        painter.drawText(QRectF(area_.left() - 60, yOf(db) - metrics.height() / 2.0, 56, metrics.height()), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(int(db)));
    painter.drawText(QRectF(area_.left(), area_.bottom() + metrics.height() + 4, area_.width(), metrics.height()), Qt::AlignHCenter,
                     QStringLiteral("Period (s)"));
    // Moves the origin to the left margin at mid-height, so that after the turn the text runs
    // upwards, centred on the axis.
    painter.translate(area_.left() - 3.6 * metrics.height(), area_.center().y());
    painter.rotate(-90);
    painter.drawText(QRectF(-area_.height() / 2, 0, area_.height(), metrics.height() * 1.5), Qt::AlignHCenter | Qt::AlignTop,
                     QStringLiteral("Power (dB rel. 1 (m/s²)²/Hz)"));
    painter.restore();
}

// Uses the caller's pen and stops at the shorter of the two vectors.
void NoisePlotFrame::drawCurve(QPainter& painter, const std::vector<double>& periods, const std::vector<double>& db) const {
    QPainterPath path;
    bool drawing = false;
    for (size_t i = 0; i < periods.size() && i < db.size(); ++i) {
        // Such a value breaks the curve: the next usable point starts a new stretch. A single
        // point between two gaps draws no line.
        if (!std::isfinite(db[i]) || db[i] <= -399) {
            drawing = false;
            continue;
        }
        // Power beyond the scale runs along the top or bottom edge; periods are not clamped, so
        // the clip rectangle cuts those.
        const QPointF p = at(periods[i], std::clamp(db[i], lowestDb_, highestDb_));
        if (drawing)
            path.lineTo(p);
        else
            path.moveTo(p);
        drawing = true;
    }
    painter.save();
    painter.setClipRect(area_);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

void NoisePlotFrame::drawNoiseModels(QPainter& painter) const {
    std::vector<double> periods, low, high;
    // Only the periods common to the frame and the models are drawn; if there are none, the loop
    // adds no points.
    const double first = std::max(noisemodels::kShortestPeriod, std::pow(10.0, logShortest_));
    const double last = std::min(noisemodels::kLongestPeriod, std::pow(10.0, logLongest_));
    // Steps of 1 % are even on the logarithmic axis, about 231 to a decade. The slack in the limit
    // admits a last step that rounding pushed just past the end, and std::min brings it back into
    // the models' range.
    for (double p = first; p <= last * 1.0001; p *= 1.01) {
        periods.push_back(std::min(p, last));
        low.push_back(noisemodels::lowNoiseDb(std::min(p, last)));
        high.push_back(noisemodels::highNoiseDb(std::min(p, last)));
    }
    painter.save();
    painter.setPen(QPen(QColor(90, 90, 90), 2));
    drawCurve(painter, periods, low);
    drawCurve(painter, periods, high);
    painter.restore();
}
