#pragma once

#include "device/device.h"
#include "ui/common/pagedialogs.h"

#include <QWidget>
#include <chrono>
#include <memory>

class CalibrationFeature;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The "Maintenance" tab of a Morvel-8: the recorder's offset calibration, followed stage by stage,
// its sensor calibration signal, and the upload of the GPS receiver's two firmware images. A
// recorder without the calibration feature shows the tab with its buttons disabled.
class Morvel8CalibrationWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStagePeriod{10000};

    explicit Morvel8CalibrationWidget(const Device::Ptr& device, QWidget* parent = nullptr);

    void setDialogs(PageDialogs dialogs) { dialogs_ = std::move(dialogs); }
    void setStagePeriod(std::chrono::milliseconds period) { stagePeriod_ = period; }
    bool stagePollRunning() const;

public Q_SLOTS:
    void sensorCalibration();
    void startOffsetCalibration();
    void offsetCalibrationStage(int current, int max);
    void requestCalibrationStage();
    void browseGPSFw1();
    void browseGPSFw2();
    void runGpsFirmwareUpdate();
    void gpsUpdateMessage(QString message);

Q_SIGNALS:
    void stopPeriodicUpdates();

private:
    void buildForm();
    void gpsUpdateFinished(bool success);

    const std::shared_ptr<CalibrationFeature> feature_;
    PageDialogs dialogs_ = PageDialogs::standard();
    std::chrono::milliseconds stagePeriod_ = kStagePeriod;
    QTimer* stageTimer_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* offsetCalibration_ = nullptr;
    QPushButton* calibrateSensor_ = nullptr;
    QLineEdit* firmware1_ = nullptr;
    QLineEdit* firmware2_ = nullptr;
    QPushButton* run_ = nullptr;
    QLabel* updateNotice_ = nullptr;
    QLabel* updateMessage_ = nullptr;
};
