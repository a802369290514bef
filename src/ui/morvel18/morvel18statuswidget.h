#pragma once

#include "device/device.h"
#include "ui/statuswidgetparts.h"

#include <QTimer>
#include <QWidget>
#include <memory>

class GenericStatusFeature;
class QLabel;
class QPushButton;

// The status area of a Morvel-18 page: identity, state, GPS, Ethernet and the free space of the
// storage card, refreshed once a second (free space every 15 seconds).
class Morvel18StatusWidget : public QWidget {
    Q_OBJECT
public:
    explicit Morvel18StatusWidget(const Device::Ptr& device, QWidget* parent = nullptr);

    void setPrompts(StatusPrompts prompts) { prompts_ = std::move(prompts); }
    static constexpr int kCloseAfterRebootMs = 2000;
    static constexpr int kFreeSpacePeriodMs = 15000;

Q_SIGNALS:
    void tabCloseRequest();

public Q_SLOTS:
    void statusUpdated();
    void switchState();
    void resetDatastorage();
    void requestReboot();
    void currentSqnumUpdated(int sqnum);
    void stopPeriodicUpdates();
    void doRequestFreeSpace();
    void freeSpaceUpdated(unsigned long long bytes);

private:
    QWidget* buildStatusGroup();

    Device::Ptr device_;
    std::shared_ptr<GenericStatusFeature> status_;
    Feature::Ptr filesystem_;
    QTimer freeSpaceTimer_;
    StatusPrompts prompts_ = StatusPrompts::messageBoxes();

    GpsGroup gps_;
    LinkGroup ethernet_;
    QLabel* state_ = nullptr;
    QLabel* wrPtr_ = nullptr;
    QPushButton* clearStorage_ = nullptr;
};
