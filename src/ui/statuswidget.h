#pragma once

#include "device/device.h"
#include "ui/common/operatorprompts.h"
#include "ui/statuswidgetparts.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class GenericStatusFeature;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;

// What the status area of every recorder model shows and offers: the "Status" group with the
// recorder's identity, its state and the switch, the storage reset and the reboot; the "GPS" and
// "Ethernet" groups; the status poll that refreshes them once a second. A model adds its own rows
// and groups and says what its storage is.
class StatusWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPollPeriodMs = 1000;
    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }
    // Names the parts of the page with unsaved changes, for the reboot question.
    void setUnsavedWork(std::function<QStringList()> unsavedWork) { unsavedWork_ = std::move(unsavedWork); }

Q_SIGNALS:
    void tabCloseRequest();
    // The operator confirmed a reboot and it was requested: the line will go and come back.
    void rebootStarted();

public Q_SLOTS:
    void statusUpdated();
    void switchState();
    // Asks first; without a storage to reset only says that it cannot.
    void resetDatastorage();
    void requestReboot();
    virtual void stopPeriodicUpdates();

protected:
    // `firmwareText` is shown in the firmware row, which is hidden when the device reports no
    // firmware version. Starts the status poll, whose updates arrive queued, so after the model's
    // constructor has built the rest.
    StatusWidget(const Device::Ptr& device, bool withLeapSecond, const QString& firmwareText, QWidget* parent);

    // A row of the "Status" group, below "State:" and above the buttons.
    void addStatusRow(const QString& label, QWidget* field);
    void addStatusRow(QLabel* label, QWidget* field);
    // A group to the right of the others.
    void addGroup(QWidget* group);

    virtual bool hasStorage() const = 0;
    virtual void resetStorage() = 0;
    // The model's own values of a status update.
    virtual void showModelStatus(const statustext::StatusMap& status) { Q_UNUSED(status); }

    QPushButton* clearStorageButton() const { return clearStorage_; }

private:
    void buildStatusGroup(const QString& firmwareText);

    const Device::Ptr device_;
    const std::shared_ptr<GenericStatusFeature> status_;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();
    std::function<QStringList()> unsavedWork_;

    QHBoxLayout* groups_ = nullptr;
    QGroupBox* statusGroup_ = nullptr;
    QFormLayout* statusForm_ = nullptr;
    GpsGroup gps_;
    LinkGroup ethernet_;
    QLabel* state_ = nullptr;
    QPushButton* clearStorage_ = nullptr;
};
