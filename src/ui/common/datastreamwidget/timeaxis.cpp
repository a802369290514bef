/*
 * Places the axis ticks and writes their times: ticks() works out the time between two ticks from
 * the scale, labelTemplate() picks a format for that step and label() fills it in once per tick.
 * The results depend on the arguments alone, as no state is kept between calls.
 */
#include "ui/common/datastreamwidget/timeaxis.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cmath>

namespace timeaxis {

QString labelTemplate(double secondsPerTick) {
    if (secondsPerTick < 1)
        return QStringLiteral("MM:SS.fff");
    if (secondsPerTick < 600)
        return QStringLiteral("HH:MM:SS.f");
    return QStringLiteral("mm.DD HH:MM");
}

QString label(const QString& labelTemplate, const boost::posix_time::ptime& time) {
    const auto date = time.date();
    const auto clock = time.time_of_day();
    const auto twoDigits = [](long value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    const long micros = static_cast<long>(clock.total_microseconds() % 1000000);
    QString text = labelTemplate;
    text.replace(QLatin1String("mm"), twoDigits(date.month()));
    text.replace(QLatin1String("DD"), twoDigits(date.day()));
    text.replace(QLatin1String("HH"), twoDigits(clock.hours()));
    text.replace(QLatin1String("MM"), twoDigits(clock.minutes()));
    text.replace(QLatin1String("SS"), twoDigits(clock.seconds()));
    // fff must go before f, or each of its letters would be replaced by the tenths digit. The
    // replacements are case-sensitive, which keeps mm (month) apart from MM (minutes).
    text.replace(QLatin1String("fff"), QStringLiteral("%1").arg(micros / 1000, 3, 10, QLatin1Char('0')));
    text.replace(QLatin1String("f"), QString::number(micros / 100000));
    return text;
}

QVector<Tick> ticks(int width, double secondsOnScreen, const boost::posix_time::ptime& reference) {
    QVector<Tick> out;
    if (width <= 0 || secondsOnScreen <= 0 || reference.is_special())
        return out;
    const double secondsPerPixel = secondsOnScreen / width;
    const double pixelsPerSecond = width / secondsOnScreen;
    const double secondsPerTick = kTickSpacing * secondsPerPixel;
    const QString format = labelTemplate(secondsPerTick);

    const auto sinceMidnight = reference.time_of_day();
    const auto fraction = boost::posix_time::microseconds(sinceMidnight.total_microseconds() % 1000000);
    const boost::posix_time::ptime base = reference - fraction;
    // Shifts the ticks left by the part of a second cut from the labels. With 600 pixels for 10
    // seconds up to 12:00:07.5, the offset is 0.5 * 60 = 30 and the first tick lies at 599 - 150 -
    // 30 - 1 = 418, labelled 12:00:04.5.
    const int offset = static_cast<int>(fraction.total_microseconds() / 1e6 * pixelsPerSecond);
    const auto tickStep = boost::posix_time::microseconds(static_cast<int64_t>(secondsPerTick * 1e6));
    const int right = width - 1;
    for (int i = 1; i < width / kTickSpacing; ++i)
        out.append({right - i * kTickSpacing - offset - 1, label(format, base - tickStep * i)});
    return out;
}

} // namespace timeaxis
