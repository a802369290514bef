/*
 * Extends the common status page with the current block, the supply voltage and a Wi-Fi group.
 * Block numbers arrive by polling the datastream feature, from construction until
 * stopPeriodicUpdates(); voltage and Wi-Fi come from the status maps given to showModelStatus().
 */
#include "ui/morvel8/morvel8statuswidget.h"

#include "device/features/common/genericdatastreamfeature.h"

#include <QGroupBox>
#include <QLabel>

namespace {
// The version text with its number, or the number alone when the recorder gave no text.
QString firmwareText(const Device& device) {
    const QString tag = QString::fromStdString(device.versionTag());
    return tag.isEmpty() ? QString::number(device.firmwareVersion()) : QStringLiteral("%1 (%2)").arg(tag).arg(device.firmwareVersion());
}
} // namespace

Morvel8StatusWidget::Morvel8StatusWidget(const Device::Ptr& device, QWidget* parent)
    : StatusWidget(device, true, firmwareText(*device), parent),
      datastream_(device->featureAs<GenericDatastreamFeature>("datastream")) {
    wrPtr_ = statusValueLabel("l_wrPtr", this);
    addStatusRow(tr("Current block:"), wrPtr_);
    powerLabel_ = new QLabel(tr("Voltage:"), this);
    powerLabel_->setObjectName("l_powerLabel");
    power_ = statusValueLabel("l_power", this);
    addStatusRow(powerLabel_, power_);
    // Shown once the recorder reports its supply.
    powerLabel_->hide();
    power_->hide();

    wifi_ = LinkGroup::build(this, tr("Wifi"), "gb_wifi", tr("Link:"), "l_wifiLink", tr("IP address:"), "l_wifiIp");
    addGroup(wifi_.box);

    if (datastream_) {
        datastream_->startPeriodicSqnumUpdate(kPollPeriodMs);
        connect(datastream_.get(), &GenericDatastreamFeature::currentSqnumUpdated, this, &Morvel8StatusWidget::currentSqnumUpdated);
    }
}

void Morvel8StatusWidget::showModelStatus(const statustext::StatusMap& status) {
    wifi_.update(status, "wifi");
    // The row appears when power/current is present, though the text shows power/voltage, with one
    // decimal: 12.34 becomes "12.3V". Nothing hides it again afterwards.
    if (status.contains("power/current")) {
        powerLabel_->show();
        power_->show();
        power_->setText(tr("%1V").arg(status.value("power/voltage").toDouble(), 0, 'f', 1));
    }
}

void Morvel8StatusWidget::resetStorage() { datastream_->resetDatastorage(); }

void Morvel8StatusWidget::currentSqnumUpdated(int sqnum) { wrPtr_->setText(QString::number(sqnum)); }

void Morvel8StatusWidget::stopPeriodicUpdates() {
    // The feature may be absent, in which case the constructor started no polling either. The base
    // class must still be called to stop its own updates.
    if (datastream_)
        datastream_->stopPeriodicSqnumUpdate();
    StatusWidget::stopPeriodicUpdates();
}
