#include "ui/morvel18/morvel18statuswidget.h"

#include "device/features/common/genericstatusfeature.h"
#include "log.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int kPollPeriodMs = 1000;

QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

Morvel18StatusWidget::Morvel18StatusWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), device_(device), status_(device->featureAs<GenericStatusFeature>("status")),
      filesystem_(device->feature("filesystem")) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    gps_ = GpsGroup::build(this, false);
    ethernet_ = LinkGroup::build(this, "Ethernet", "gb_ethernet", "Link: ", "l_ethernetLink", "IP address: ", "l_ip");
    outer->addWidget(buildStatusGroup());
    outer->addWidget(gps_.box);
    outer->addWidget(ethernet_.box);
    outer->addStretch(1);

    // Without a file system there is no free space to ask for and no storage to erase.
    const bool hasFreeSpace = filesystem_ && filesystem_->metaObject()->indexOfSignal(QMetaObject::normalizedSignature("freeSpaceUpdate(unsigned long long)")) >= 0;
    if (hasFreeSpace)
        connect(filesystem_.get(), SIGNAL(freeSpaceUpdate(unsigned long long)), this, SLOT(freeSpaceUpdated(unsigned long long)));
    clearStorage_->setEnabled(filesystem_ != nullptr);
    if (status_) {
        status_->startPeriodicStatusUpdate(kPollPeriodMs);
        connect(status_.get(), &GenericStatusFeature::statusUpdated, this, &Morvel18StatusWidget::statusUpdated);
    }
    if (hasFreeSpace) {
        connect(&freeSpaceTimer_, &QTimer::timeout, this, &Morvel18StatusWidget::doRequestFreeSpace);
        freeSpaceTimer_.start(kFreeSpacePeriodMs);
        doRequestFreeSpace();
    }
    if (status_)
        status_->requestStatus();
}

QWidget* Morvel18StatusWidget::buildStatusGroup() {
    auto* box = new QGroupBox("Status", this);
    auto* form = new QFormLayout(box);

    auto* deviceId = statusValueLabel("l_deviceId", box);
    deviceId->setText(statustext::deviceId(device_->serial()));
    form->addRow("Device ID:", deviceId);

    auto* firmwareLabel = new QLabel("Firmware version:", box);
    firmwareLabel->setObjectName("l_firmwareLabel");
    auto* firmware = statusValueLabel("l_firmwareVersion", box);
    const uint16_t version = device_->firmwareVersion();
    firmware->setText(QString::number(version));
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
    form->addRow("SD free space:", wrPtr_);

    auto* buttons = new QHBoxLayout();
    clearStorage_ = button("Reset datastorage", "b_clearStorage", box);
    auto* reboot = button("Reboot device", "b_rebootDevice", box);
    buttons->addWidget(clearStorage_);
    buttons->addWidget(reboot);
    form->addRow(buttons);

    connect(toggle, &QPushButton::clicked, this, &Morvel18StatusWidget::switchState);
    connect(clearStorage_, &QPushButton::clicked, this, &Morvel18StatusWidget::resetDatastorage);
    connect(reboot, &QPushButton::clicked, this, &Morvel18StatusWidget::requestReboot);
    return box;
}

void Morvel18StatusWidget::statusUpdated() {
    if (!status_)
        return;
    const auto status = status_->status();
    state_->setText(statustext::state(status));
    gps_.update(status);
    ethernet_.update(status, "ethernet");
}

void Morvel18StatusWidget::switchState() {
    if (!status_)
        return;
    const int code = status_->status().value("current_state_code").toInt();
    status_->changeState(statustext::switchTarget(code));
}

void Morvel18StatusWidget::resetDatastorage() {
    if (!filesystem_)
        return;
    if (prompts_.confirm(this, "Confirm datastorage reset", "Are you sure?"))
        invokeIfPresent(filesystem_.get(), "eraseAll()");
}

void Morvel18StatusWidget::requestReboot() {
    if (!prompts_.confirm(this, "Confirm device reboot", "Are you sure?"))
        return;
    device_->rebootDevice();
    QTimer::singleShot(kCloseAfterRebootMs, this, &Morvel18StatusWidget::tabCloseRequest);
}

// The storage card has no block counter; the slot is there for pages that relay it to every model.
void Morvel18StatusWidget::currentSqnumUpdated(int) {}

void Morvel18StatusWidget::stopPeriodicUpdates() {
    if (status_)
        status_->stopPeriodicStatusUpdate();
}

void Morvel18StatusWidget::doRequestFreeSpace() { invokeIfPresent(filesystem_.get(), "requestFreeSpace()"); }

void Morvel18StatusWidget::freeSpaceUpdated(unsigned long long bytes) {
    LOG(INFO) << "Free space: " << bytes;
    wrPtr_->setText(statustext::freeSpace(bytes));
}
