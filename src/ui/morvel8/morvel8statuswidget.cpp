#include "ui/morvel8/morvel8statuswidget.h"

#include "device/features/common/genericstatusfeature.h"
#include "log.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kPollPeriodMs = 1000;

QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

Morvel8StatusWidget::Morvel8StatusWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), device_(device), status_(device->featureAs<GenericStatusFeature>("status")),
      datastream_(device->feature("datastream")) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    gps_ = GpsGroup::build(this, true);
    ethernet_ = LinkGroup::build(this, "Ethernet", "gb_ethernet", "Link: ", "l_ethernetLink", "IP address: ", "l_ip");
    wifi_ = LinkGroup::build(this, "Wifi", "gb_wifi", "Link:", "l_wifiLink", "IP address:", "l_wifiIp");
    outer->addWidget(buildStatusGroup());
    outer->addWidget(gps_.box);
    outer->addWidget(ethernet_.box);
    outer->addWidget(wifi_.box);
    outer->addStretch(1);
    // Shown once the recorder announces a leap second.
    gps_.utcDeltaLabel->hide();
    gps_.utcDelta->hide();

    if (status_) {
        status_->startPeriodicStatusUpdate(kPollPeriodMs);
        connect(status_.get(), &GenericStatusFeature::statusUpdated, this, &Morvel8StatusWidget::statusUpdated);
        status_->requestStatus();
    }
    if (datastream_) {
        invokeIfPresent(datastream_.get(), "startPeriodicSqnumUpdate(int)", kPollPeriodMs);
        if (datastream_->metaObject()->indexOfSignal("currentSqnumUpdated(int)") >= 0)
            connect(datastream_.get(), SIGNAL(currentSqnumUpdated(int)), this, SLOT(currentSqnumUpdated(int)));
    }
}

QWidget* Morvel8StatusWidget::buildStatusGroup() {
    auto* box = new QGroupBox("Status", this);
    auto* form = new QFormLayout(box);

    auto* deviceId = statusValueLabel("l_deviceId", box);
    deviceId->setText(statustext::deviceId(device_->serial()));
    form->addRow("Device ID:", deviceId);

    auto* firmwareLabel = new QLabel("Firmware version:", box);
    firmwareLabel->setObjectName("l_firmwareLabel");
    auto* firmware = statusValueLabel("l_firmwareVersion", box);
    const uint16_t version = device_->firmwareVersion();
    const QString tag = QString::fromStdString(device_->versionTag());
    firmware->setText(tag.isEmpty() ? QString::number(version) : QStringLiteral("%1 (%2)").arg(tag).arg(version));
    form->addRow(firmwareLabel, firmware);
    firmwareLabel->setHidden(version == 0);
    firmware->setHidden(version == 0);

    auto* stateRow = new QWidget(box);
    auto* stateLayout = new QHBoxLayout(stateRow);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    state_ = statusValueLabel("l_state", stateRow);
    auto* toggle = button("Switch", "b_toggle", stateRow);
    stateLayout->addWidget(state_, 1);
    stateLayout->addWidget(toggle);
    form->addRow("State:", stateRow);

    wrPtr_ = statusValueLabel("l_wrPtr", box);
    form->addRow("Current block:", wrPtr_);

    powerLabel_ = new QLabel("Voltage:", box);
    powerLabel_->setObjectName("l_powerLabel");
    power_ = statusValueLabel("l_power", box);
    form->addRow(powerLabel_, power_);
    powerLabel_->hide();
    power_->hide();

    auto* buttons = new QHBoxLayout();
    auto* clear = button("Reset datastorage", "b_clearStorage", box);
    auto* reboot = button("Reboot device", "b_rebootDevice", box);
    buttons->addWidget(clear);
    buttons->addWidget(reboot);
    form->addRow(buttons);

    connect(toggle, &QPushButton::clicked, this, &Morvel8StatusWidget::switchState);
    connect(clear, &QPushButton::clicked, this, &Morvel8StatusWidget::resetDatastorage);
    connect(reboot, &QPushButton::clicked, this, &Morvel8StatusWidget::requestReboot);
    return box;
}

void Morvel8StatusWidget::statusUpdated() {
    if (!status_)
        return;
    const auto status = status_->status();
    state_->setText(statustext::state(status));
    gps_.update(status);
    ethernet_.update(status, "ethernet");
    wifi_.update(status, "wifi");
    if (status.contains("power/current")) {
        powerLabel_->show();
        power_->show();
        power_->setText(QStringLiteral("%1V").arg(status.value("power/voltage").toDouble(), 0, 'f', 1));
    }
}

void Morvel8StatusWidget::switchState() {
    if (!status_) {
        LOG(WARNING) << "Can't switch state: no status feature";
        return;
    }
    const int code = status_->status().value("current_state_code").toInt();
    const int target = statustext::switchTarget(code);
    LOG(INFO) << "Current state code: " << code << "; switching to: " << target;
    status_->changeState(target);
}

void Morvel8StatusWidget::resetDatastorage() {
    if (!datastream_) {
        prompts_.warn(this, "Error", "Can't perform action");
        return;
    }
    if (prompts_.confirm(this, "Confirm datastorage reset", "Are you sure?"))
        invokeIfPresent(datastream_.get(), "resetDatastorage()");
}

void Morvel8StatusWidget::requestReboot() {
    if (!prompts_.confirm(this, "Confirm device reboot", "Are you sure?"))
        return;
    device_->rebootDevice();
    QTimer::singleShot(kCloseAfterRebootMs, this, &Morvel8StatusWidget::tabCloseRequest);
}

void Morvel8StatusWidget::currentSqnumUpdated(int sqnum) { wrPtr_->setText(QString::number(sqnum)); }

void Morvel8StatusWidget::stopPeriodicUpdates() {
    if (datastream_)
        invokeIfPresent(datastream_.get(), "stopPeriodicSqnumUpdate()");
    if (status_)
        status_->stopPeriodicStatusUpdate();
}
