/*
 * Draws a PPSD's statistics as a picture: coloured cells of probability, curves, a legend and a
 * colour bar. draw() sets up a white image and a font and hands both to paint(), which lays
 * everything out in units of the painter's font height, so the same code fits any device. A
 * NoisePlotFrame turns periods and levels into positions for cells and curves alike. Cells and
 * colour bar both take their colours from probabilityColor() with the same highest probability,
 * which keeps the bar true to the cells.
 */
#include "noiseplot/ppsdpicture.h"

#include "noiseplot/noiseplotframe.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The period axis of a PPSD: its bins, widened to whole decades.
std::pair<double, double> periodRange(const std::vector<double>& periods) {
    if (periods.empty())
        return {0.01, 1000};
    // Takes the periods as positive and ascending, since only the first and last are looked at.
    // Periods from 0.02 to 130 s give 0.01 to 1000. The 1e-9 keeps a period that is a power of
    // ten, but whose logarithm is off by a rounding error, from adding an empty decade.
    return {std::pow(10.0, std::floor(std::log10(periods.front()) + 1e-9)), std::pow(10.0, std::ceil(std::log10(periods.back()) - 1e-9))};
}

} // namespace

// Scales the probability by the highest one and blends linearly between the two stops around it.
// With 0.05 of 0.2, t is 0.25, which lies 0.4 of the way from the stop at 0.15 to the one at 0.4,
// so the colour is about (84, 134, 245).
QColor PpsdPicture::probabilityColor(double probability, double highest) {
    // White, then light blue through blue, green and yellow to red at the highest probability.
    struct Stop {
        double at;
        QColor color;
    };
    // The stops must ascend from 0.0 to 1.0: the search below starts at the second one and takes
    // the first that is not below t.
    static const Stop stops[] = {{0.0, QColor(235, 240, 255)}, {0.15, QColor(120, 170, 255)}, {0.4, QColor(30, 80, 230)},
                                 {0.6, QColor(40, 180, 80)},   {0.8, QColor(250, 220, 40)},   {1.0, QColor(220, 30, 30)}};
    // A histogram without counts has a highest probability of 0; t is then 0 instead of the result
    // of a division by zero.
    const double t = std::clamp(highest > 0 ? probability / highest : 0.0, 0.0, 1.0);
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (t <= stops[i].at) {
            const double f = (t - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            const QColor& a = stops[i - 1].color;
            const QColor& b = stops[i].color;
            return QColor(int(a.red() + f * (b.red() - a.red())), int(a.green() + f * (b.green() - a.green())), int(a.blue() + f * (b.blue() - a.blue())));
        }
    }
    return stops[std::size(stops) - 1].color;
}

QImage PpsdPicture::draw(const Ppsd::Statistics& statistics, const Caption& caption, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before anything is painted.
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    // A size in pixels, not points, keeps the layout independent of the screen's resolution.
    font.setPixelSize(14);
    painter.setFont(font);
    paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), statistics, caption);
    return image;
}

// Paints from back to front: background, cells, grid, noise models, curves, labels, then legend
// and colour bar. A step moved forward would be hidden by the cells or cover the curves.
void PpsdPicture::paint(QPainter& painter, const QRectF& bounds, const Ppsd::Statistics& s, const Caption& caption) {
    const QFontMetrics metrics(painter.font());
    const int line = metrics.height();
    // Caption on top, colour bar on the right.
    const double captionHeight = line * (1.4 + caption.lines.size()) + 6;
    // The caption's height comes off the top and 5.5 line heights off the right, where the colour
    // bar and its numbers go.
    QRectF plot = NoisePlotFrame::plotArea(bounds.adjusted(0, captionHeight, -5.5 * line, 0), line);
    const auto [shortest, longest] = periodRange(s.periods);
    const NoisePlotFrame frame(plot, shortest, longest, Ppsd::kLowestDb, Ppsd::kHighestDb);

    painter.save();
    QFont bold = painter.font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(bounds.left() + 8, bounds.top() + 4, bounds.width() - 16, line * 1.4), Qt::AlignLeft | Qt::AlignVCenter, caption.title);
    painter.restore();
    for (int i = 0; i < caption.lines.size(); ++i)
        painter.drawText(QRectF(bounds.left() + 8, bounds.top() + 4 + line * (1.4 + i), bounds.width() - 16, line), Qt::AlignLeft | Qt::AlignVCenter,
                         caption.lines[i]);

    painter.fillRect(plot, QColor(250, 250, 250));
    // The largest share of windows in a single cell becomes the red end of the scale, so colours
    // are relative to this picture and not comparable between two of them.
    double highest = 0;
    for (const auto& column : s.histogram)
        for (int count : column)
            highest = std::max(highest, s.windows > 0 ? double(count) / s.windows : 0.0);
    // Half a period bin as a factor, 2^(1/16) or about 1.044: the bin around 1 s is drawn from
    // 0.958 to 1.044 s, an eighth of an octave wide.
    const double halfBin = std::exp2(1.0 / 16);
    painter.save();
    // The outermost bins reach half a bin past their centres and may cross the edge of the plot.
    painter.setClipRect(plot);
    for (size_t b = 0; b < s.periods.size(); ++b) {
        const double left = frame.xOf(s.periods[b] / halfBin);
        const double right = frame.xOf(s.periods[b] * halfBin);
        for (int d = 0; d < Ppsd::kHistogramBins; ++d) {
            const int count = s.histogram[b][size_t(d)];
            if (count == 0)
                continue;
            // Bin d holds the levels from d to d + 1 dB above the lowest one, so its upper level
            // is the rectangle's top.
            const double top = frame.yOf(Ppsd::kLowestDb + d + 1);
            const double bottom = frame.yOf(Ppsd::kLowestDb + d);
            // The extra half pixel makes neighbouring cells overlap, as antialiased edges would
            // otherwise show as thin seams.
            painter.fillRect(QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(0, 0, 0.5, 0.5),
                             probabilityColor(double(count) / s.windows, highest));
        }
    }
    painter.restore();
    frame.drawGrid(painter);
    frame.drawNoiseModels(painter);

    painter.setPen(QPen(Qt::black, 1.2, Qt::DashLine));
    frame.drawCurve(painter, s.periods, s.p10);
    frame.drawCurve(painter, s.periods, s.p90);
    painter.setPen(QPen(QColor(200, 0, 160), 2));
    frame.drawCurve(painter, s.periods, s.median);
    painter.setPen(QPen(Qt::black, 2));
    frame.drawCurve(painter, s.periods, s.mode);
    frame.drawLabels(painter);

    // Legend inside the plot's top-left corner.
    struct Entry {
        QPen pen;
        QString text;
    };
    // These pens repeat the ones the curves above are drawn with; change both together.
    const Entry legend[] = {{QPen(QColor(90, 90, 90), 2), QStringLiteral("NLNM / NHNM (Peterson 1993)")},
                            {QPen(Qt::black, 2), QStringLiteral("mode")},
                            {QPen(QColor(200, 0, 160), 2), QStringLiteral("median")},
                            {QPen(Qt::black, 1.2, Qt::DashLine), QStringLiteral("10th and 90th percentiles")}};
    // Only the first text is measured, so it has to stay the longest. The 40 pixels before it hold
    // the line sample, the 12 after it are margin.
    const double legendWidth = 40 + metrics.horizontalAdvance(legend[0].text) + 12;
    QRectF box(plot.left() + 8, plot.top() + 8, legendWidth, line * std::size(legend) + 8);
    painter.fillRect(box, QColor(255, 255, 255, 220));
    for (size_t i = 0; i < std::size(legend); ++i) {
        const double y = box.top() + 4 + line * (i + 0.5);
        painter.setPen(legend[i].pen);
        painter.drawLine(QPointF(box.left() + 6, y), QPointF(box.left() + 34, y));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(box.left() + 40, y - line / 2.0, legendWidth - 40, line), Qt::AlignLeft | Qt::AlignVCenter, legend[i].text);
    }

    // Colour bar: probability in percent.
    const QRectF bar(plot.right() + 1.6 * line, plot.top() + 1.5 * line, 1.2 * line, plot.height() - 1.5 * line);
    // One strip per pixel row from the highest probability down, each 1.5 pixels high to overlap
    // the next.
    for (int i = 0; i < int(bar.height()); ++i) {
        const double t = 1.0 - i / bar.height();
        painter.fillRect(QRectF(bar.left(), bar.top() + i, bar.width(), 1.5), probabilityColor(t * highest, highest));
    }
    painter.setPen(Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar);
    // Five numbers from 0 at the bottom to the highest at the top. A highest probability of 32 %
    // gives 0, 8, 16, 24 and 32; below 10 % one decimal is kept, so 6 % gives 0.0, 1.5, 3.0, 4.5
    // and 6.0.
    for (int k = 0; k <= 4; ++k) {
        const double y = bar.bottom() - k / 4.0 * bar.height();
        painter.drawText(QRectF(bar.right() + 3, y - line / 2.0, 3 * line, line), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(highest * 100 * k / 4.0, 'f', highest * 100 < 10 ? 1 : 0));
    }
    painter.drawText(QRectF(bar.left() - line, bar.top() - line - 2, 5 * line, line), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("prob. %"));
}
