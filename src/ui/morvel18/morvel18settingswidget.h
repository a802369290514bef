#pragma once

#include "device/device.h"
#include "ui/common/settingspage.h"

#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

// The "Settings" tab of a Morvel-18: the recorder's one settings record in form controls. Only the
// settings the operator changed are written; unsaved changes are marked and counted.
class Morvel18SettingsWidget : public SettingsPage {
    Q_OBJECT
public:
    // Throws morvel_control_error when the device has no settings feature.
    explicit Morvel18SettingsWidget(const Device::Ptr& device, QWidget* parent = nullptr);
    ~Morvel18SettingsWidget() override;

public Q_SLOTS:
    void channelItemClicked(QTreeWidgetItem* item, int column);

private:
    QWidget* buildGeneralTab();
    QWidget* buildChannelsTab();
    QWidget* buildNetworkTab();

    const QStringList gains_;
    QTreeWidget* channels_ = nullptr;
};
