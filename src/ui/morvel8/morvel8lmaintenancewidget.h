#pragma once

#include "device/device.h"
#include "device/features/morvel8L/morvel8Lcalibrationfeature.h"
#include "ui/common/operatorprompts.h"

#include <QWidget>
#include <array>
#include <memory>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The "Maintenance" tab of a Morvel-8L: the offsets and scales of its six channels as the recorder
// holds them, edited and uploaded, or reset; and a voltage point of its power monitor. A cell that
// is not a whole number of its kind stops the upload and is marked, so that a typo never reaches a
// sensor's calibration.
class Morvel8LMaintenanceWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChannels = Morvel8LCalibrationFeature::kChannels;

    explicit Morvel8LMaintenanceWidget(const Device::Ptr& device, QWidget* parent = nullptr);

    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }

public Q_SLOTS:
    void uploadCalibrations();
    void resetCalibrations();
    void calibrateVoltage();
    void calibrationsReceived(Morvel8LCalibrationFeature::Calibrations calibrations);

Q_SIGNALS:
    void stopPeriodicUpdates();

private:
    void buildForm();
    void markCell(QLineEdit* cell, bool invalid);
    // One channel operation at a time; each one's answer brings the buttons back.
    void setChannelButtonsEnabled(bool enabled);
    void failed(const QString& what, const QString& reason);

    const std::shared_ptr<Morvel8LCalibrationFeature> feature_;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();
    std::array<QLineEdit*, kChannels> offsets_{};
    std::array<QLineEdit*, kChannels> scales_{};
    QPushButton* upload_ = nullptr;
    QPushButton* reset_ = nullptr;
    QDoubleSpinBox* voltage_ = nullptr;
    QPushButton* calibrateVoltage_ = nullptr;
    QLabel* status_ = nullptr;
};
