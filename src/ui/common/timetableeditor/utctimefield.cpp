/*
 * Lets the operator type a UTC time in one of two notations and shows below the field how it was
 * understood. Each text change runs update, which parses the text, rewrites the reading and
 * signals when validity flips. The text is the only store of the time: dateTime parses it afresh,
 * and setDateTime just writes it.
 */
#include "ui/common/timetableeditor/utctimefield.h"

#include "device/features/morvel8/timetable.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>

namespace {

const char* const kRangeFormat = "yyyy-MM-dd HH:mm:ss";

// Two-digit years fall between 1980 and 2079: "80" becomes 1980 and "79" becomes 2079. Four digits
// are taken as they are.
int fullYear(const QString& digits) {
    const int year = digits.toInt();
    if (digits.size() == 4)
        return year;
    return year >= 80 ? 1900 + year : 2000 + year;
}

} // namespace

UtcTimeField::UtcTimeField(QWidget* parent) : QWidget(parent) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("le_time");
    edit_->setPlaceholderText(tr("dd.mm.yyyy hh:mm:ss"));
    auto* zone = new QLabel(tr("UTC"), this);
    zone->setObjectName("l_timeZone");
    reading_ = new QLabel(this);
    reading_->setObjectName("l_timeReading");
    reading_->setWordWrap(true);
    layout->addWidget(edit_, 0, 0);
    layout->addWidget(zone, 0, 1);
    layout->addWidget(reading_, 1, 0, 1, 2);
    connect(edit_, &QLineEdit::textChanged, this, &UtcTimeField::update);
    // Setting up an empty field emits no textChanged, so the first reading is written here.
    update();
}

// The text is parsed back later, so kShownFormat must stay a notation that parse accepts. A new
// text reaches update through textChanged.
void UtcTimeField::setDateTime(const QDateTime& time) { edit_->setText(time.toUTC().toString(QLatin1String(kShownFormat))); }

std::optional<QDateTime> UtcTimeField::dateTime() const {
    const std::optional<QDateTime> time = parse(edit_->text());
    // Both limits are themselves allowed. update applies the same test, so the two must change
    // together or OK and the returned time would disagree.
    if (!time || *time < TimetableLimits::earliestTime() || *time > TimetableLimits::latestTime())
        return std::nullopt;
    return time;
}

QString UtcTimeField::reading() const { return reading_->text(); }

// Dots mean day first and dashes year first, so no text fits both patterns. The time may be left
// out, and so may its seconds.
std::optional<QDateTime> UtcTimeField::parse(const QString& text) {
    static const QRegularExpression dayFirst(
        QStringLiteral(R"(^\s*(\d{1,2})\.(\d{1,2})\.(\d{4}|\d{2})(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    static const QRegularExpression yearFirst(
        QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*(?:Z|UTC)?\s*$)"));
    int year = 0, month = 0, day = 0;
    QRegularExpressionMatch match = dayFirst.match(text);
    if (match.hasMatch()) {
        day = match.captured(1).toInt();
        month = match.captured(2).toInt();
        year = fullYear(match.captured(3));
    } else if (match = yearFirst.match(text); match.hasMatch()) {
        year = match.captured(1).toInt();
        month = match.captured(2).toInt();
        day = match.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    // Groups 4 to 6 are the time in both patterns. A missing group reads as 0, so "1.2.30" is 1
    // February 2030 at 00:00:00.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    // The patterns check only the digits; 31.02.2030 and 25:00 match them and are turned away
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

void UtcTimeField::update() {
    const std::optional<QDateTime> time = parse(edit_->text());
    const bool inRange = time && *time >= TimetableLimits::earliestTime() && *time <= TimetableLimits::latestTime();
    if (!time)
        reading_->setText(tr("Not a date and time: type it like 01.01.2030 12:00:00."));
    else if (!inRange)
        reading_->setText(tr("%1 is outside the recorder's clock, which runs from %2 to %3 UTC.")
                              .arg(time->toString(QLatin1String(kRangeFormat)),
                                   TimetableLimits::earliestTime().toString(QLatin1String(kRangeFormat)),
                                   TimetableLimits::latestTime().toString(QLatin1String(kRangeFormat))));
    else
        // Spelt out, so that a day and month typed the wrong way round show at once.
        reading_->setText(QLocale(QLocale::English).toString(*time, QStringLiteral("dddd d MMMM yyyy, HH:mm:ss 'UTC'")));
    // Listeners hear only of flips between valid and invalid, not of each key typed.
    if (inRange != valid_) {
        valid_ = inRange;
        Q_EMIT validityChanged(valid_);
    }
}
