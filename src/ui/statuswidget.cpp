/*
 * Builds the status area that the recorder pages share and keeps it current. The constructor lays
 * out the groups, starts the poll and asks for a first status; from then on statusUpdated copies
 * the latest status map into the labels. The buttons lead to slots that put a question through
 * prompts_ before they act on the device. status_ is null when the device lacks that feature, so
 * its users test it first, while storage and further rows are left to the derived model.
 */
#include "ui/statuswidget.h"

#include "device/features/common/genericstatusfeature.h"
#include "log.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSizePolicy>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
QPushButton* button(const QString& text, const QString& objectName, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(objectName);
    return b;
}
} // namespace

StatusWidget::StatusWidget(const Device::Ptr& device, bool withLeapSecond, const QString& firmwareText, QWidget* parent)
    : QWidget(parent), device_(device), status_(device->featureAs<GenericStatusFeature>("status")) {
    groups_ = new QHBoxLayout(this);
    groups_->setContentsMargins(0, 0, 0, 0);
    buildStatusGroup(firmwareText);
    gps_ = GpsGroup::build(this, withLeapSecond);
    // Built in any case, but the box stays hidden until a status carries "ethernet/ip".
    ethernet_ = LinkGroup::build(this, tr("Ethernet"), "gb_ethernet", tr("Link: "), "l_ethernetLink", tr("IP address: "), "l_ip");
    groups_->addWidget(statusGroup_);
    groups_->addWidget(gps_.box);
    groups_->addWidget(ethernet_.box);
    // The stretch has to stay the last item, because addGroup inserts just before it.
    groups_->addStretch(1);

    // Without the feature the form is still built, with its state and GPS values left blank.
    if (status_) {
        status_->startPeriodicStatusUpdate(kPollPeriodMs);
        // Connected before the extra request below, which spares the operator a wait of one poll
        // period (1000 ms) for the first values.
        connect(status_.get(), &GenericStatusFeature::statusUpdated, this, &StatusWidget::statusUpdated);
        status_->requestStatus();
    }
}

void StatusWidget::buildStatusGroup(const QString& firmwareText) {
    statusGroup_ = new QGroupBox(tr("Status"), this);
    statusForm_ = new QFormLayout(statusGroup_);

    auto* deviceId = statusValueLabel("l_deviceId", statusGroup_);
    deviceId->setText(statustext::deviceId(device_->serial()));
    statusForm_->addRow(tr("Device ID:"), deviceId);

    auto* firmwareLabel = new QLabel(tr("Firmware version:"), statusGroup_);
    firmwareLabel->setObjectName("l_firmwareLabel");
    auto* firmware = statusValueLabel("l_firmwareVersion", statusGroup_);
    firmware->setText(firmwareText);
    statusForm_->addRow(firmwareLabel, firmware);
    // A version of 0 stands for none reported. Label and value are hidden one by one, since the
    // row itself stays in the form.
    const bool noFirmware = device_->firmwareVersion() == 0;
    firmwareLabel->setHidden(noFirmware);
    firmware->setHidden(noFirmware);

    auto* stateRow = new QWidget(statusGroup_);
    auto* stateLayout = new QHBoxLayout(stateRow);
    stateLayout->setContentsMargins(0, 0, 0, 0);
    state_ = statusValueLabel("l_state", stateRow);
    // A long state (errors added to it) wraps instead of widening the window.
    state_->setWordWrap(true);
    // The Ignored policy drops the text's own width from the layout, so this minimum is what keeps
    // the label from shrinking to nothing.
    state_->setMinimumWidth(120);
    state_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* toggle = button(tr("Switch"), "b_toggle", stateRow);
    stateLayout->addWidget(state_, 1);
    stateLayout->addWidget(toggle);
    statusForm_->addRow(tr("State:"), stateRow);

    auto* buttons = new QHBoxLayout();
    clearStorage_ = button(tr("Reset datastorage"), "b_clearStorage", statusGroup_);
    auto* reboot = button(tr("Reboot device"), "b_rebootDevice", statusGroup_);
    buttons->addWidget(clearStorage_);
    buttons->addWidget(reboot);
    // The buttons must remain the last row of the form: addStatusRow counts on it.
    statusForm_->addRow(buttons);

    connect(toggle, &QPushButton::clicked, this, &StatusWidget::switchState);
    connect(clearStorage_, &QPushButton::clicked, this, &StatusWidget::resetDatastorage);
    connect(reboot, &QPushButton::clicked, this, &StatusWidget::requestReboot);
}

// With the four rows built here, the first call inserts at index 3 and pushes the buttons to 4;
// the next inserts at 4, so added rows keep the order of the calls.
void StatusWidget::addStatusRow(const QString& label, QWidget* field) { statusForm_->insertRow(statusForm_->rowCount() - 1, label, field); }

void StatusWidget::addStatusRow(QLabel* label, QWidget* field) { statusForm_->insertRow(statusForm_->rowCount() - 1, label, field); }

void StatusWidget::addGroup(QWidget* group) { groups_->insertWidget(groups_->count() - 1, group); }

void StatusWidget::statusUpdated() {
    if (!status_)
        return;
    // One copy serves all the groups, so they show the same moment.
    const auto status = status_->status();
    state_->setText(statustext::state(status));
    // How the line fares, where the operator looks for the recorder's health.
    if (const auto link = device_->reactor() ? device_->reactor()->linkHealth(device_->address()) : std::nullopt)
        statusGroup_->setToolTip(tr("Link: %1").arg(link->summary()));
    gps_.update(status);
    ethernet_.update(status, "ethernet");
    showModelStatus(status);
}

void StatusWidget::switchState() {
    if (!status_) {
        LOG(WARNING) << "Can't switch state: no status feature";
        return;
    }
    const GenericStatusFeature::StatusMap status = status_->status();
    // The code comes from the last status received. If the key is missing it reads as 0, which is
    // idle, and the target becomes 1.
    const int code = status.value("current_state_code").toInt();
    const int target = statustext::switchTarget(code);
    GenericStatusFeature::StatusMap targetStatus;
    targetStatus.insert("current_state_code", target);
    // A map holding just the code gives the bare state name, without the error suffixes that the
    // live status may add.
    const QString from = statustext::state(GenericStatusFeature::StatusMap{{"current_state_code", code}});
    const QString to = statustext::state(targetStatus);
    const QString effect = target == 1 ? tr("It starts recording to its card.") : tr("It stops recording until it is switched back.");
    if (!prompts_->confirm(this, tr("Switch recording state"),
                          tr("Switch %1 from %2 to %3? %4").arg(device_->displayName(), from, to, effect)))
        return;
    LOG(INFO) << "Current state code: " << code << "; switching to: " << target;
    // The label is not touched here; it changes when a later status reports the new state.
    status_->changeState(target);
}

void StatusWidget::resetDatastorage() {
    if (!hasStorage()) {
        prompts_->warn(this, tr("Error"), tr("Can't perform action"));
        return;
    }
    if (prompts_->confirm(this, tr("Confirm datastorage reset"),
                         tr("Erase every recording on the card of %1? They cannot be brought back: download what you need "
                            "first.")
                             .arg(device_->displayName())))
        resetStorage();
}

// The page stays, with whatever the operator has not saved: the recorder comes back on the same
// line, which reconnects by itself.
void StatusWidget::requestReboot() {
    // A page that set no callback counts as having nothing unsaved.
    const QStringList unsaved = unsavedWork_ ? unsavedWork_() : QStringList();
    QString question = tr("Reboot %1? Its stream and any download stop until it is back.").arg(device_->displayName());
    if (!unsaved.isEmpty())
        question += ' ' + tr("Unsaved changes in %1 are not on the recorder; they stay on this page while it restarts.")
                              .arg(unsaved.join(QStringLiteral(", ")));
    if (!prompts_->confirm(this, tr("Confirm device reboot"), question))
        return;
    device_->rebootDevice();
    Q_EMIT rebootStarted();
}

// Ends the poll but leaves the signal connected, so a status that still arrives is shown.
void StatusWidget::stopPeriodicUpdates() {
    if (status_)
        status_->stopPeriodicStatusUpdate();
}
