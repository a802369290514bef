#include "ui/common/timetableeditor/newactiondialog.h"

#include "device/features/morvel8/timetable.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {
constexpr int kDefaultFrequency = 100;
}

NewActionDialog::NewActionDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Dialog"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    layout->addLayout(form);

    dateTimeEdit_ = new QDateTimeEdit(this);
    dateTimeEdit_->setObjectName("dateTimeEdit");
    dateTimeEdit_->setDisplayFormat("dd.MM.yy H:mm:ss");
    dateTimeEdit_->setTimeSpec(Qt::UTC);
    dateTimeEdit_->setCalendarPopup(true);
    // Only what the recorder's clock holds: an earlier or later time would wrap round.
    dateTimeEdit_->setDateTimeRange(TimetableLimits::earliestTime(), TimetableLimits::latestTime());
    dateTimeEdit_->setDateTime(QDateTime::currentDateTimeUtc());
    form->addRow(tr("Time"), dateTimeEdit_);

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
        // Channel 5 offers only the gains the recorder keeps for it.
        for (int code = 0; code <= TimetableLimits::largestGainCode(channel); ++code)
            gain->addItem(QString::number(1 << code));
        parameters->addRow(tr("Ch%1 gain").arg(channel), gain);
        gains_[size_t(channel)] = gain;
    }
    layout->addWidget(parameters_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(actionType_, qOverload<int>(&QComboBox::currentIndexChanged), this, &NewActionDialog::showParametersFor);
}

// A stop takes no parameters: greyed, so that nobody sets a gain that is not kept.
void NewActionDialog::showParametersFor(int typeIndex) {
    const int type = typeIndex + 1;
    parameters_->setEnabled(type == TimetableEntry::Start || type == TimetableEntry::DailyStart);
}

int NewActionDialog::type() const { return actionType_->currentIndex() + 1; }

int NewActionDialog::frequency() const {
    bool ok = false;
    const int value = frequency_->currentText().toInt(&ok);
    return ok ? value : -1;
}

// Whole seconds, as the recorder keeps them.
QDateTime NewActionDialog::dateTime() const { return QDateTime::fromSecsSinceEpoch(dateTimeEdit_->dateTime().toSecsSinceEpoch(), Qt::UTC); }

int NewActionDialog::gain(int channel) const {
    if (channel < 0 || channel >= kChannels)
        return 0;
    return gains_[size_t(channel)]->currentIndex();
}
