#pragma once

#include <QColor>
#include <QRectF>
#include <vector>

class QPainter;

// The axes every noise plot shares: period in seconds on a log scale, power in dB relative to
// 1 (m/s^2)^2/Hz, and Peterson's low and high noise models drawn across them.
class NoisePlotFrame {
public:
    NoisePlotFrame(const QRectF& area, double shortestPeriod, double longestPeriod, double lowestDb, double highestDb);

    const QRectF& area() const { return area_; }
    QPointF at(double period, double db) const;
    double xOf(double period) const;
    double yOf(double db) const;

    void drawGrid(QPainter& painter) const;
    // Tick labels and axis titles around the area.
    void drawLabels(QPainter& painter) const;
    void drawNoiseModels(QPainter& painter) const;
    // A curve through the finite points, broken where a value is missing.
    void drawCurve(QPainter& painter, const std::vector<double>& periods, const std::vector<double>& db) const;

    // The area a plot of `size` leaves for the frame inside its margins.
    static QRectF plotArea(const QRectF& bounds, int fontHeight);

private:
    QRectF area_;
    double logShortest_;
    double logLongest_;
    double lowestDb_;
    double highestDb_;
};
