#pragma once

#include "device/features/morvel8/timetable.h"

#include <QDateTime>
#include <QDialog>
#include <array>
#include <functional>

class QComboBox;
class QGroupBox;
class QPushButton;
class UtcTimeField;

// Asks for one timetable action, a new one or one of the list to change: its UTC time, its type
// and, for starts, the sampling frequency and the gains of channels 1 to 6.
class NewActionDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kChannels = 6;

    // `now`: the clock a new action's time starts from, at the next whole minute.
    explicit NewActionDialog(QWidget* parent = nullptr, const std::function<QDateTime()>& now = {});

    // Shows an action of the list, to be changed.
    void setEntry(const TimetableEntry& entry);
    // The action as the dialog holds it.
    TimetableEntry entry() const;

    // 1 start, 2 stop, 3 daily start, 4 daily stop.
    int type() const;
    // The chosen frequency, -1 if its text is not a number.
    int frequency() const;
    // Invalid while the typed time is not one the recorder keeps (OK is then disabled).
    QDateTime dateTime() const;
    // The gain code (0 for a gain of 1, 6 for 64) of channel i (0 to 5); 0 outside the six channels.
    int gain(int channel) const;

private:
    void showParametersFor(int typeIndex);

    UtcTimeField* time_;
    QComboBox* actionType_;
    QComboBox* frequency_;
    QGroupBox* parameters_;
    QPushButton* ok_;
    std::array<QComboBox*, kChannels> gains_{};
};
