/*
 * Draws a single, repeatedly overwritten status line and erases it when the work ends. update()
 * stores the latest figures and calls draw() at most once per redraw interval, apart from the
 * first and the completing update. The rate and remaining time are averages since construction, so
 * a bar should be created just before its work starts.
 */
#include "progressbar.h"

#include "common/amounts.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kRedrawMilliseconds = 200;

int terminalWidth() {
    // A failed query or a reported width of 20 columns or less falls back to 80.
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 80;
}

} // namespace

ProgressBar::ProgressBar(Unit unit) : unit_(unit), out_(stdout), enabled_(::isatty(STDOUT_FILENO) == 1) { started_.start(); }

ProgressBar::ProgressBar(Unit unit, std::FILE* terminal) : unit_(unit), out_(terminal), enabled_(terminal != nullptr) { started_.start(); }

// Clears the line also when an exception leaves the scope that owns the bar.
ProgressBar::~ProgressBar() { finish(); }

QString ProgressBar::amount(int64_t value, Unit unit) {
    if (unit == Unit::Blocks)
        return QStringLiteral("%1 blocks").arg(value);
    if (unit == Unit::Stages)
        return QStringLiteral("%1 stages").arg(value);
    return readableBytes(value);
}

void ProgressBar::update(int64_t done, int64_t total, const QString& label) {
    done_ = done;
    total_ = total;
    label_ = label;
    if (!enabled_)
        return;
    // The completing update ignores the interval, so the full amount is shown even if it comes
    // right after another draw.
    if (drawn_ && lastDraw_.isValid() && lastDraw_.elapsed() < kRedrawMilliseconds && !(total > 0 && done >= total))
        return;
    draw();
}

void ProgressBar::draw() {
    lastDraw_.start();
    // The lower bound of one millisecond prevents a division by zero on an immediate first draw.
    const double seconds = std::max<double>(double(started_.elapsed()) / 1000.0, 0.001);
    const double rate = double(done_) / seconds;
    QString right = amount(done_, unit_);
    if (total_ > 0)
        right += " / " + amount(total_, unit_);
    // Stages take minutes each: a rate per second would read as 0.
    if (unit_ != Unit::Stages)
        right += QStringLiteral("  %1/s").arg(amount(int64_t(rate), unit_));
    // With 3 of 12 MiB done after 6 s the rate is 0.5 MiB/s, and the remaining 9 MiB give 18 s.
    if (total_ > 0 && rate > 0 && done_ < total_)
        right += "  ETA " + readableDuration(int64_t(double(total_ - done_) / rate));

    // One column stays free so that the line does not wrap; a carriage return could not reach back
    // to the row above.
    const int width = terminalWidth() - 1;
    QString line;
    if (total_ > 0) {
        const int barWidth = 20;
        // For 300 of 800 this gives 300 * 20 / 800 = 7 filled places, 13 dots and 37 %.
        const int filled = int(std::min<int64_t>(barWidth, done_ * barWidth / total_));
        line = QStringLiteral("[%1%2] %3% ").arg(QString(filled, '#'), QString(barWidth - filled, '.')).arg(done_ * 100 / total_, 3);
    }
    line += right;
    const int room = width - line.size() - 2;
    // A long label loses its beginning, since a path ends in the file name: with room for 20,
    // "..." and the last 17 characters remain.
    if (room > 8 && !label_.isEmpty())
        line = (label_.size() > room ? "..." + label_.right(room - 3) : label_) + "  " + line;
    line = line.left(width);
    const QByteArray bytes = ("\r" + line + "\033[K").toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!enabled_ || !drawn_)
        return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    // A second finish(), such as the destructor's, then writes nothing, and a later update draws
    // at once.
    drawn_ = false;
}
