#pragma once

#include "device/device.h"
#include "ui/statuswidgetparts.h"

#include <QWidget>
#include <memory>

class GenericStatusFeature;
class QLabel;
class QPushButton;

// The status area of a Morvel-8 family page: identity, state, GPS, network links, leap second,
// supply voltage and the storage's current block, refreshed once a second.
class Morvel8StatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit Morvel8StatusWidget(const Device::Ptr& device, QWidget* parent = nullptr);

    void setPrompts(StatusPrompts prompts) { prompts_ = std::move(prompts); }
    // Delay between a confirmed reboot and the request to close the page.
    static constexpr int kCloseAfterRebootMs = 2000;

Q_SIGNALS:
    void tabCloseRequest();

public Q_SLOTS:
    void statusUpdated();
    void switchState();
    void resetDatastorage();
    void requestReboot();
    void currentSqnumUpdated(int sqnum);
    void stopPeriodicUpdates();

private:
    QWidget* buildStatusGroup();

    Device::Ptr device_;
    std::shared_ptr<GenericStatusFeature> status_;
    Feature::Ptr datastream_;
    StatusPrompts prompts_ = StatusPrompts::messageBoxes();

    GpsGroup gps_;
    LinkGroup ethernet_;
    LinkGroup wifi_;
    QLabel* state_ = nullptr;
    QLabel* wrPtr_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QLabel* power_ = nullptr;
};
