#pragma once

#include "device/device.h"
#include "ui/common/operatorprompts.h"
#include "ui/closesafterexchange.h"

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
class Morvel8CalibrationWidget : public QWidget, public ClosesAfterExchange {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kStagePeriod{10000};
    // Stage questions that fail one after the other before the page stops following: one may be
    // lost on a busy line, three say the recorder no longer answers.
    static constexpr int kStageFailuresToGiveUp = 3;
    // How long a closing tab waits for the answer to an interrupted upload's end request.
    static constexpr std::chrono::milliseconds kEndRequestWait{10000};

    explicit Morvel8CalibrationWidget(const Device::Ptr& device, QWidget* parent = nullptr);
    // A calibration still followed lets the block-number poll ask again.
    ~Morvel8CalibrationWidget() override;

    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }
    void setStagePeriod(std::chrono::milliseconds period) { stagePeriod_ = period; }
    bool stagePollRunning() const;
    bool closing() const override { return closing_; }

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

protected:
    // An upload under way is asked about; closing anyway interrupts it, and the event is ignored
    // until the recorder has had the upload's end request (ClosesAfterExchange).
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void gpsUpdateFinished(bool success);
    void offsetCalibrationStarted();
    void offsetCalibrationStartFailed(const QString& reason);
    void offsetCalibrationStageFailed(const QString& reason);
    void stopFollowing();
    void finishClosing();

    const std::shared_ptr<CalibrationFeature> feature_;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();
    std::chrono::milliseconds stagePeriod_ = kStagePeriod;
    QTimer* stageTimer_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* sensorStatus_ = nullptr;
    bool stageQuestionPending_ = false;
    int stageFailures_ = 0;
    QPushButton* offsetCalibration_ = nullptr;
    QPushButton* calibrateSensor_ = nullptr;
    QLineEdit* firmware1_ = nullptr;
    QLineEdit* firmware2_ = nullptr;
    QPushButton* run_ = nullptr;
    QLabel* updateNotice_ = nullptr;
    QLabel* updateMessage_ = nullptr;
    bool closing_ = false;
};
