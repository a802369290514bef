#pragma once

#include <QString>
#include <QVector>
#include <boost/date_time/posix_time/ptime.hpp>

// The time axis under the traces: a tick every 150 pixels from the right edge, counted back from
// the newest sample's time, labelled as finely as the tick spacing needs.
namespace timeaxis {

constexpr int kTickSpacing = 150;

struct Tick {
    int x;
    QString label;
};

// "MM:SS.fff" below one second per tick, "HH:MM:SS.f" below ten minutes, "mm.DD HH:MM" above.
QString labelTemplate(double secondsPerTick);
// The template with mm, DD, HH, MM and SS (two digits), then fff (milliseconds) and f (tenths)
// filled in from `time`.
QString label(const QString& labelTemplate, const boost::posix_time::ptime& time);
// The ticks of an axis `width` pixels wide (right edge at width - 1) showing `secondsOnScreen`
// up to `reference`; none when the time or the scale is unknown.
QVector<Tick> ticks(int width, double secondsOnScreen, const boost::posix_time::ptime& reference);

} // namespace timeaxis
