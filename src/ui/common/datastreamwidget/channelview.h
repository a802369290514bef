#pragma once

#include "core/channelbuffers/channelbuffer.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QLine>
#include <QRect>
#include <QVector>
#include <boost/date_time/posix_time/ptime.hpp>

class QPainter;

// One channel's trace in the trace widget: the envelope of its newest samples, one column per
// pixel and autoscaled, with its scale at the left edge and its name, rate and unit above the
// trace, so that rows can be told apart.
class ChannelView : public QObject {
    Q_OBJECT
public:
    // How a view reads its buffer: from the buffer's summaries, or every sample (kept to measure
    // the summaries against).
    enum class EnvelopeReading { Summarized, EverySample };

    explicit ChannelView(const ChannelBuffer::Ptr& buffer, EnvelopeReading reading = EnvelopeReading::Summarized);

    // Seconds on screen; the trace widget sizes the buffer for them.
    void setXScale(double secondsOnScreen);
    double secondsOnScreen() const { return secondsOnScreen_; }
    void setColor(const QColor& color) { color_ = color; }
    QColor color() const { return color_; }
    void setGeometry(const QRect& geometry) { geometry_ = geometry; }
    QRect geometry() const { return geometry_; }
    ChannelBuffer::Ptr buffer() const { return buffer_; }
    // "HHZ · 100 Hz · counts": the scale is in the recorder's counts.
    QString label() const;

    // Draws the trace so that its newest sample lies where `reference` lies on a screen `width`
    // pixels wide: channels whose data lag behind are shifted left.
    void draw(QPainter& painter, int width, const boost::posix_time::ptime& reference);

    // From the last draw: pixels per count, the value at mid height and where the trace started.
    double yScale() const { return yScale_; }
    int centreValue() const { return centreValue_; }
    double traceStart() const { return traceStart_; }

private:
    int yOf(int value) const;
    void drawTrace(QPainter& painter, const boost::posix_time::ptime& reference);
    void drawScale(QPainter& painter) const;
    void drawLabel(QPainter& painter) const;

    double yScale_ = 1.0;
    int centreValue_ = 0;
    double secondsOnScreen_ = 0;
    double drawingWidth_ = 0;
    QColor color_;
    QFont font_{QStringLiteral("Helvetica"), 7};
    QRect geometry_;
    ChannelBuffer::Ptr buffer_;
    EnvelopeReading reading_;
    double traceStart_ = 0;
    // Kept between frames to reuse their memory.
    ChannelEnvelope envelope_;
    QVector<QLine> columns_;
};
