/*
 * Presents one timetable entry as a form and converts between its widgets and a TimetableEntry.
 * Positions in the combo boxes carry the values: the action's index is the type less one, and a
 * gain's index is the gain code itself, so the order of those items must not change. setEntry
 * fills the form and entry reads it back, while the time field decides whether OK can be pressed.
 */
#include "ui/common/timetableeditor/newactiondialog.h"

#include "ui/common/timetableeditor/timetableitem.h"
#include "ui/common/timetableeditor/utctimefield.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultFrequency = 100;

// A new action starts at the next whole minute: seconds are rarely what an operator plans by.
QDateTime nextWholeMinute(const QDateTime& now) {
    // Adding 59 before the division rounds a part minute up and leaves a whole one alone: 61
    // becomes 120, and 120 stays 120.
    const qint64 seconds = now.toSecsSinceEpoch();
    return QDateTime::fromSecsSinceEpoch((seconds + 59) / 60 * 60, Qt::UTC);
}
} // namespace

NewActionDialog::NewActionDialog(QWidget* parent, const std::function<QDateTime()>& now) : QDialog(parent) {
    setWindowTitle(tr("New action"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    time_ = new UtcTimeField(this);
    time_->setObjectName("timeField");
    time_->setDateTime(nextWholeMinute(now ? now() : QDateTime::currentDateTimeUtc()));
    form->addRow(tr("Time"), time_);

    actionType_ = new QComboBox(this);
    actionType_->setObjectName("cb_actionType");
    actionType_->addItems({tr("Start"), tr("Stop"), tr("Daily start"), tr("Daily stop")});
    form->addRow(tr("Action"), actionType_);

    parameters_ = new QGroupBox(tr("Parameters"), this);
    auto* parameters = new QFormLayout(parameters_);
    frequency_ = new QComboBox(parameters_);
    frequency_->setObjectName("cb_frequency");
    for (int frequency : TimetableLimits::kFrequencies)
        frequency_->addItem(QString::number(frequency));
    frequency_->setCurrentText(QString::number(kDefaultFrequency));
    parameters->addRow(tr("Frequency"), frequency_);
    for (int channel = 0; channel < kChannels; ++channel) {
        auto* gain = new QComboBox(parameters_);
        gain->setObjectName(QStringLiteral("cb_ch%1gain").arg(channel));
        // Channel 6 offers only the gains the recorder keeps for it.
        for (int code = 0; code <= TimetableLimits::largestGainCode(channel); ++code)
            gain->addItem(QString::number(1 << code));
        // Numbered as on the Settings tab.
        parameters->addRow(tr("Ch%1 gain").arg(channel + 1), gain);
        gains_[size_t(channel)] = gain;
    }
    layout->addWidget(parameters_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(actionType_, qOverload<int>(&QComboBox::currentIndexChanged), this, &NewActionDialog::showParametersFor);
    connect(time_, &UtcTimeField::validityChanged, ok_, &QPushButton::setEnabled);
    // validityChanged reports changes only, and the field was filled before it was connected, so
    // the button takes its first state from the field here.
    ok_->setEnabled(time_->dateTime().has_value());
}

void NewActionDialog::setEntry(const TimetableEntry& entry) {
    setWindowTitle(tr("Change action"));
    time_->setDateTime(entry.time);
    actionType_->setCurrentIndex(entry.type - 1);
    // For a stop the frequency and gain boxes are left as they stand, ready for use if the type is
    // then changed to a start.
    if (TimetableItem::hasParameters(entry.type)) {
        frequency_->setCurrentText(QString::number(entry.frequency));
        for (int channel = 0; channel < kChannels; ++channel)
            gains_[size_t(channel)]->setCurrentIndex(entry.gains.value(channel, 0));
    }
}

TimetableEntry NewActionDialog::entry() const {
    TimetableEntry entry;
    entry.type = type();
    entry.time = dateTime();
    // Greying the group does not empty its boxes, so this test is what keeps their values out of a
    // stop's entry.
    if (TimetableItem::hasParameters(entry.type)) {
        entry.frequency = uint16_t(frequency());
        for (int channel = 0; channel < kChannels; ++channel)
            entry.gains.append(gain(channel));
    }
    return entry;
}

// A stop takes no parameters: greyed, so that nobody sets a gain that is not kept.
void NewActionDialog::showParametersFor(int typeIndex) {
    // Index 2 is type 3, a daily start, which enables the group; index 3 is type 4, a daily stop,
    // which greys it.
    const int type = typeIndex + 1;
    parameters_->setEnabled(type == TimetableEntry::Start || type == TimetableEntry::DailyStart);
}

int NewActionDialog::type() const { return actionType_->currentIndex() + 1; }

int NewActionDialog::frequency() const {
    bool ok = false;
    const int value = frequency_->currentText().toInt(&ok);
    return ok ? value : -1;
}

// Text that cannot be read and a time outside the recorder's range both come back as a null
// QDateTime.
QDateTime NewActionDialog::dateTime() const { return time_->dateTime().value_or(QDateTime()); }

int NewActionDialog::gain(int channel) const {
    if (channel < 0 || channel >= kChannels)
        return 0;
    // The box lists gains as powers of two from 1, so index 3 shows "8" and is code 3.
    return gains_[size_t(channel)]->currentIndex();
}
