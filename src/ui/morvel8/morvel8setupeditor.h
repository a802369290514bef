#pragma once

#include "device/device.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class EditorPrompts;
class GenericSetupFeature;
class GenericStatusFeature;
class Morvel8ChannelList;
class QLabel;
class QPushButton;
class QTreeWidgetItem;
class SettingsForm;

// The "Settings" tab of a Morvel-8 family recorder: every setting in form controls, saved to the
// recorder while it is idle. Only the settings the operator changed are written; what is changed
// and not yet saved is marked, counted on "Save" and shown by a "*" on the tab.
class Morvel8SetupEditor : public QWidget {
    Q_OBJECT
public:
    explicit Morvel8SetupEditor(const Device::Ptr& device, QWidget* parent = nullptr);
    ~Morvel8SetupEditor() override;

    // Tests answer for the operator through their own prompts.
    void setPrompts(std::unique_ptr<EditorPrompts> prompts);
    bool hasUnsavedChanges() const;
    // Asks before unsaved changes are dropped; true when there are none or the operator agrees.
    bool confirmDiscard();

public Q_SLOTS:
    void settingsUpdated();
    void settingsUploaded();
    void saveSetup();
    void channelItemDoubleClick(QTreeWidgetItem* item, int column);
    void virtualChannelItemDoubleClicked(QTreeWidgetItem* item, int column);
    void emitCalibrationSignalToggled(bool on);
    void statusUpdated();
    void revert();
    void exportSettings();
    void importSettings();

protected:
    // The page sends this before its tab or the window closes: unsaved changes are asked about.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildMainTab();
    QWidget* buildChannelsTab();
    QWidget* buildEventDetectionTab();
    QWidget* buildNetworkTab();
    QWidget* buildTimeTab();
    void disableWhatTheMorvel8LLacks();
    void updateUnsaved();
    void updateSaveButton();
    QMap<QString, QVariant> changes() const;
    QMap<QString, QVariant> shownValues() const;

    const Device::Ptr device_;
    const std::shared_ptr<GenericSetupFeature> settings_;
    const std::shared_ptr<GenericStatusFeature> status_;
    const QStringList gains_;
    std::unique_ptr<EditorPrompts> prompts_;
    SettingsForm* form_ = nullptr;
    Morvel8ChannelList* channels_ = nullptr;
    Morvel8ChannelList* virtualChannels_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* state_ = nullptr;
    bool loaded_ = false;
    bool idle_ = false;
    bool uploading_ = false;
};
