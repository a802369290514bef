#pragma once

#include "device/device.h"
#include "ui/common/settingspage.h"

#include <QStringList>

class GenericStatusFeature;
class Morvel8ChannelList;
class QTreeWidgetItem;

// The "Settings" tab of a Morvel-8 family recorder: every setting in form controls, saved to the
// recorder while it is idle. Only the settings the operator changed are written; what is changed
// and not yet saved is marked, counted on "Save" and shown by a "*" on the tab.
class Morvel8SetupEditor : public SettingsPage {
    Q_OBJECT
public:
    explicit Morvel8SetupEditor(const Device::Ptr& device, QWidget* parent = nullptr);
    ~Morvel8SetupEditor() override;

public Q_SLOTS:
    void channelItemDoubleClick(QTreeWidgetItem* item, int column);
    void virtualChannelItemDoubleClicked(QTreeWidgetItem* item, int column);
    void emitCalibrationSignalToggled(bool on);
    void statusUpdated();

protected:
    QMap<QString, QVariant> edits() const override;
    void showImported(const QMap<QString, QVariant>& values) override;
    void showExtra(const QMap<QString, QVariant>& values) override;
    // Enabled channels need distinct names.
    bool checkBeforeSave() override;
    bool saveAllowed() const override { return SettingsPage::saveAllowed() && idle_; }
    void updateSaveButton() override;

private:
    QWidget* buildMainTab();
    QWidget* buildChannelsTab();
    QWidget* buildEventDetectionTab();
    QWidget* buildNetworkTab();
    QWidget* buildTimeTab();
    void disableWhatTheMorvel8LLacks();

    const Device::Ptr device_;
    const std::shared_ptr<GenericStatusFeature> status_;
    const QStringList gains_;
    Morvel8ChannelList* channels_ = nullptr;
    Morvel8ChannelList* virtualChannels_ = nullptr;
    bool idle_ = false;
};
