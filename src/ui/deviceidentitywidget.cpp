/*
 * Builds a read-only form once, in the constructor, from what the device reports about itself. No
 * signal of the device is connected, so the labels keep the values read at construction.
 */
#include "ui/deviceidentitywidget.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>

namespace {
QLabel* valueLabel(const QString& objectName, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

DeviceIdentityWidget::DeviceIdentityWidget(const Device::Ptr& device, QWidget* parent) : QWidget(parent) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("Recorder"), this);
    outer->addWidget(group);
    outer->addStretch(1);

    auto* form = new QFormLayout(group);
    form->addRow(tr("Name:"), valueLabel("l_name", device->displayName(), group));
    form->addRow(tr("Device ID:"), valueLabel("l_deviceId", QString::number(device->serial()), group));
    form->addRow(tr("Type:"), valueLabel("l_type", QStringLiteral("%1/%2").arg(device->type()).arg(device->typeRevision()), group));
    QString firmware = QString::number(device->firmwareVersion());
    // The tag is optional: firmware 12 with the tag "b3" is shown as "12 (b3)", with an empty tag
    // as plain "12". The label gets the finished text, so the suffix has to be added before the
    // row is built.
    if (!device->versionTag().empty())
        firmware += QStringLiteral(" (%1)").arg(QString::fromStdString(device->versionTag()));
    form->addRow(tr("Firmware version:"), valueLabel("l_firmwareVersion", firmware, group));
    form->addRow(tr("Address:"), valueLabel("l_address", device->address(), group));
}
