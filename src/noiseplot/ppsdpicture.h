#pragma once

#include "core/noise/ppsd.h"

#include <QImage>
#include <QString>
#include <QStringList>

class QPainter;

// The picture of a PPSD: the probability of each level per period as colour, Peterson's models,
// the mode, the median and the 10th and 90th percentiles, with what the picture is of (channel,
// span, windows, the response removed) above it. The command line writes it as PNG and the window
// shows it; both draw it here.
class PpsdPicture {
public:
    struct Caption {
        QString title;       // "XX.SIM01..HHZ  2026-03-01 00:00 – 2026-03-02 00:00 UTC"
        QStringList lines;   // windows, response, ...
    };

    static QImage draw(const Ppsd::Statistics& statistics, const Caption& caption, QSize size = QSize(1100, 760));
    static void paint(QPainter& painter, const QRectF& bounds, const Ppsd::Statistics& statistics, const Caption& caption);
    // The colour of a probability from 0 to `highest`.
    static QColor probabilityColor(double probability, double highest);
};
