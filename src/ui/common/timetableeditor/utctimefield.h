#pragma once

#include <QDateTime>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;

// A UTC time typed as text: "01.01.2030 12:00:00", "01.01.30 12:00", "2030-01-01 12:00:00". A
// sectioned date editor turned such typing into another date; here the text is read whole, and
// what it was read as, or why it was not, is shown under it. Only times the recorder's clock
// holds are taken.
class UtcTimeField : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kShownFormat = "dd.MM.yyyy HH:mm:ss";

    explicit UtcTimeField(QWidget* parent = nullptr);

    void setDateTime(const QDateTime& time);
    // The typed time in whole seconds, UTC; none while the text is not one the recorder keeps.
    std::optional<QDateTime> dateTime() const;
    // What the text was read as, or why it was refused.
    QString reading() const;

    // Day.month.year (two-digit years 80-99 are 1980-1999, the others 2000-2079) or
    // year-month-day, then hours and minutes with optional seconds; no time is midnight.
    static std::optional<QDateTime> parse(const QString& text);

Q_SIGNALS:
    void validityChanged(bool valid);

private:
    void update();

    QLineEdit* edit_;
    QLabel* reading_;
    bool valid_ = false;
};
