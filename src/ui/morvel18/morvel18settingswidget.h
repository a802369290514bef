#pragma once

#include "device/device.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class EditorPrompts;
class GenericSetupFeature;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsForm;

// The "Settings" tab of a Morvel-18: the recorder's one settings record in form controls. Only the
// settings the operator changed are written; unsaved changes are marked and counted.
class Morvel18SettingsWidget : public QWidget {
    Q_OBJECT
public:
    // Throws morvel_control_error when the device has no settings feature.
    explicit Morvel18SettingsWidget(const Device::Ptr& device, QWidget* parent = nullptr);
    ~Morvel18SettingsWidget() override;

    void setPrompts(std::unique_ptr<EditorPrompts> prompts);
    bool hasUnsavedChanges() const;
    bool confirmDiscard();

public Q_SLOTS:
    void load();
    void save();
    void settingsUpdated();
    void settingsUploaded();
    void channelItemClicked(QTreeWidgetItem* item, int column);
    void exportSettings();
    void importSettings();

protected:
    // The page sends this before its tab or the window closes: unsaved changes are asked about.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildGeneralTab();
    QWidget* buildChannelsTab();
    QWidget* buildNetworkTab();
    void updateUnsaved();

    const std::shared_ptr<GenericSetupFeature> settings_;
    const QStringList gains_;
    std::unique_ptr<EditorPrompts> prompts_;
    SettingsForm* form_ = nullptr;
    QTreeWidget* channels_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* state_ = nullptr;
    bool loaded_ = false;
};
