#pragma once

#include <QDateTime>
#include <QDialog>
#include <array>

class QComboBox;
class QDateTimeEdit;
class QGroupBox;

// Asks for one timetable action: its UTC time, its type and, for starts, the sampling frequency
// and the six channel gains.
class NewActionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kChannels = 6;

    explicit NewActionDialog(QWidget* parent = nullptr);

    // 1 start, 2 stop, 3 daily start, 4 daily stop.
    int type() const;
    // The chosen frequency, -1 if its text is not a number.
    int frequency() const;
    QDateTime dateTime() const;
    // The gain code (0 for a gain of 1, 6 for 64) of channel i; 0 outside the six channels.
    int gain(int channel) const;

private:
    void showParametersFor(int typeIndex);

    QDateTimeEdit* dateTimeEdit_;
    QComboBox* actionType_;
    QComboBox* frequency_;
    QGroupBox* parameters_;
    std::array<QComboBox*, kChannels> gains_{};
};
