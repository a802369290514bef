/*
 * Starts a recorder's offset calibration, sensor calibration signal and GPS firmware upload
 * through the device's CalibrationFeature, whose signals bring back the answers. A job's button is
 * disabled when its request goes out and enabled again by the answer that ends the job. A timer
 * follows an offset calibration, asking for its stage until the last one is reached or too many
 * questions in a row fail. A running upload delays closing: closeEvent() refuses the event and
 * asks for the upload to end, and finishClosing() closes the page afterwards.
 */
#include "ui/morvel8/morvel8calibrationwidget.h"

#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/gpsfirmwarefiles.h"
#include "log.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

Morvel8CalibrationWidget::Morvel8CalibrationWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), feature_(device->featureAs<CalibrationFeature>("calibration")) {
    buildForm();
    // Created before the early return below, because stagePollRunning() uses the timer whether or
    // not the device has the feature.
    stageTimer_ = new QTimer(this);
    connect(stageTimer_, &QTimer::timeout, this, &Morvel8CalibrationWidget::requestCalibrationStage);
    connect(offsetCalibration_, &QPushButton::clicked, this, &Morvel8CalibrationWidget::startOffsetCalibration);
    connect(calibrateSensor_, &QPushButton::clicked, this, &Morvel8CalibrationWidget::sensorCalibration);
    connect(run_, &QPushButton::clicked, this, &Morvel8CalibrationWidget::runGpsFirmwareUpdate);
    updateNotice_->setText(device->gpsFirmwareUpdateRequired() ? tr("GPS firmware requires update") : QString());
    if (!feature_) {
        // A Morvel-8 of type 204 has neither calibration nor a GPS receiver to update.
        status_->setText(tr("This recorder offers no calibration"));
        // The slots behind these buttons use feature_ without testing it, so the buttons must stay
        // disabled while it is null.
        for (QWidget* w : std::initializer_list<QWidget*>{offsetCalibration_, calibrateSensor_, run_})
            w->setEnabled(false);
        return;
    }
    connect(feature_.get(), &CalibrationFeature::offsetCalibrationStage, this, &Morvel8CalibrationWidget::offsetCalibrationStage);
    connect(feature_.get(), &CalibrationFeature::offsetCalibrationStarted, this, &Morvel8CalibrationWidget::offsetCalibrationStarted);
    connect(feature_.get(), &CalibrationFeature::offsetCalibrationStartFailed, this,
            &Morvel8CalibrationWidget::offsetCalibrationStartFailed);
    connect(feature_.get(), &CalibrationFeature::offsetCalibrationStageFailed, this,
            &Morvel8CalibrationWidget::offsetCalibrationStageFailed);
    // Success and failure both give the button back; sensorCalibration() disabled it when it sent
    // the request.
    connect(feature_.get(), &CalibrationFeature::sensorSignalRequested, this, [this] {
        calibrateSensor_->setEnabled(true);
        sensorStatus_->setText(tr("Sensor calibration signal requested"));
    });
    connect(feature_.get(), &CalibrationFeature::sensorSignalFailed, this, [this](const QString& reason) {
        calibrateSensor_->setEnabled(true);
        sensorStatus_->setText(tr("Sensor calibration signal not requested: %1").arg(reason));
    });
    connect(feature_.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, this, &Morvel8CalibrationWidget::gpsUpdateMessage);
    connect(feature_.get(), &CalibrationFeature::gpsFirmwareUpdateFinished, this, &Morvel8CalibrationWidget::gpsUpdateFinished);
}

Morvel8CalibrationWidget::~Morvel8CalibrationWidget() {
    // An active timer means a calibration is still being followed, so the feature is told to stop.
    // The timer is a child object, deleted later by the base destructor, and can still be queried
    // here.
    if (feature_ && stageTimer_->isActive())
        feature_->stopFollowingOffsetCalibration();
}

void Morvel8CalibrationWidget::buildForm() {
    auto* layout = new QVBoxLayout(this);

    auto* calibration = new QGroupBox(tr("Offset calibration"), this);
    auto* calibrationLayout = new QGridLayout(calibration);
    calibrationLayout->addWidget(new QLabel(tr("Calibration status:"), calibration), 0, 0);
    status_ = new QLabel(calibration);
    status_->setObjectName("l_calibrationStatus");
    calibrationLayout->addWidget(status_, 0, 1);
    calibrationLayout->setColumnStretch(1, 1);
    auto* calibrationButtons = new QHBoxLayout();
    offsetCalibration_ = new QPushButton(tr("Start offset calibration"), calibration);
    offsetCalibration_->setObjectName("b_offsetCalibration");
    calibrateSensor_ = new QPushButton(tr("Emit sensor calibration signal"), calibration);
    calibrateSensor_->setObjectName("b_calibrateSensor");
    calibrationButtons->addWidget(offsetCalibration_);
    calibrationButtons->addWidget(calibrateSensor_);
    calibrationButtons->addStretch(1);
    calibrationLayout->addLayout(calibrationButtons, 1, 0, 1, 2);
    sensorStatus_ = new QLabel(calibration);
    sensorStatus_->setObjectName("l_sensorSignalStatus");
    sensorStatus_->setWordWrap(true);
    calibrationLayout->addWidget(sensorStatus_, 2, 0, 1, 2);
    layout->addWidget(calibration);

    auto* gps = new QGroupBox(tr("GPS firmware update"), this);
    auto* gpsLayout = new QGridLayout(gps);
    // Builds one row of label, path field and Browse button, and returns the field so that the
    // caller can keep it. The browse slot comes in as a member pointer because each row has its
    // own file filter.
    const auto fileRow = [this, gps, gpsLayout](int row, const QString& label, const char* editName, const char* browseName,
                                                 void (Morvel8CalibrationWidget::*browse)()) {
        gpsLayout->addWidget(new QLabel(label, gps), row, 0);
        auto* edit = new QLineEdit(gps);
        edit->setObjectName(editName);
        gpsLayout->addWidget(edit, row, 1);
        auto* button = new QPushButton(tr("Browse"), gps);
        button->setObjectName(browseName);
        gpsLayout->addWidget(button, row, 2);
        connect(button, &QPushButton::clicked, this, browse);
        return edit;
    };
    firmware1_ = fileRow(0, tr("GPS firmware file #1"), "e_gps_fw_1", "b_browse_fw_1", &Morvel8CalibrationWidget::browseGPSFw1);
    firmware2_ = fileRow(1, tr("GPS firmware file #2"), "e_gps_fw_2", "b_browse_fw_2", &Morvel8CalibrationWidget::browseGPSFw2);
    run_ = new QPushButton(tr("Run"), gps);
    run_->setObjectName("b_runGPSFirmwareUpdate");
    gpsLayout->addWidget(run_, 2, 2);
    updateNotice_ = new QLabel(gps);
    updateNotice_->setObjectName("l_shouldUpdateGPSFirmware");
    updateNotice_->setStyleSheet("QLabel { color: #b00000; font-weight: bold; }");
    // Spans the first two columns, leaving the third column of this row to the Run button.
    gpsLayout->addWidget(updateNotice_, 2, 0, 1, 2);
    updateMessage_ = new QLabel(gps);
    updateMessage_->setObjectName("l_gpsUpdateMessage");
    updateMessage_->setWordWrap(true);
    gpsLayout->addWidget(updateMessage_, 3, 0, 1, 3);
    layout->addWidget(gps);
    layout->addStretch(1);
}

bool Morvel8CalibrationWidget::stagePollRunning() const { return stageTimer_->isActive(); }

void Morvel8CalibrationWidget::sensorCalibration() {
    // Stays disabled until the feature reports the signal as requested or failed, so requests
    // cannot pile up.
    calibrateSensor_->setEnabled(false);
    sensorStatus_->setText(tr("Requesting the sensor calibration signal..."));
    feature_->requestSensorSignal();
}

// The recorder's offsets are replaced by what the calibration measures: asked first, then one run
// at a time, its button back when the run has ended or can no longer be followed.
void Morvel8CalibrationWidget::startOffsetCalibration() {
    if (!prompts_->confirm(this, tr("Offset calibration"),
                          tr("Start the offset calibration on the recorder? It replaces the channel offsets the recorder holds now.")))
        return;
    // From here the button comes back in one of two ways: offsetCalibrationStartFailed(), or
    // stopFollowing() once the run is done or lost.
    offsetCalibration_->setEnabled(false);
    status_->setText(tr("Starting..."));
    feature_->startOffsetCalibration();
}

void Morvel8CalibrationWidget::offsetCalibrationStarted() {
    status_->setText(tr("Started"));
    // Both values may be left over from an earlier run. A pending flag still set would make
    // requestCalibrationStage() skip every tick, and old failures would use up the new run's
    // allowance.
    stageQuestionPending_ = false;
    stageFailures_ = 0;
    // Polling starts only when the start is confirmed, and the first question goes out one period
    // later.
    stageTimer_->start(int(stagePeriod_.count()));
}

void Morvel8CalibrationWidget::offsetCalibrationStartFailed(const QString& reason) {
    offsetCalibration_->setEnabled(true);
    status_->setText(tr("Not started: %1").arg(reason));
}

// One stage question at a time: a late one must not be asked again on top of itself.
void Morvel8CalibrationWidget::requestCalibrationStage() {
    // The tick is dropped, not queued. If an answer takes two and a half periods, the two ticks in
    // between do nothing and the third asks again. Both the answer and the failure clear the flag.
    if (stageQuestionPending_)
        return;
    stageQuestionPending_ = true;
    feature_->getOffsetCalibrationStage();
}

void Morvel8CalibrationWidget::offsetCalibrationStage(int current, int max) {
    stageQuestionPending_ = false;
    // An answer resets the count, so only failures in a row lead to giving up.
    stageFailures_ = 0;
    // With a maximum of 8, stage 3 shows "Stage 3/8" and polling goes on; stage 8 shows "Done" and
    // ends it.
    if (current < max) {
        status_->setText(tr("Stage %1/%2").arg(current).arg(max));
    } else if (current == max) {
        status_->setText(tr("Done"));
        stopFollowing();
    }
}

void Morvel8CalibrationWidget::offsetCalibrationStageFailed(const QString& reason) {
    stageQuestionPending_ = false;
    // A failure that arrives after following has ended must not overwrite the final status, such
    // as "Done".
    if (!stageTimer_->isActive())
        return;
    // The count goes up before the comparison, so with a limit of 3 the first two failures keep
    // asking and the third gives up.
    if (++stageFailures_ < kStageFailuresToGiveUp) {
        status_->setText(tr("Stage not known: %1; asking again").arg(reason));
        return;
    }
    status_->setText(tr("Progress lost: %1. The calibration may still run in the recorder.").arg(reason));
    // Gives up following, not the calibration itself. The feature is told here because
    // stopFollowing() only handles this page's timer and button, and the destructor does nothing
    // more once the timer is stopped.
    feature_->stopFollowingOffsetCalibration();
    stopFollowing();
}

void Morvel8CalibrationWidget::stopFollowing() {
    stageTimer_->stop();
    offsetCalibration_->setEnabled(true);
}

void Morvel8CalibrationWidget::browseGPSFw1() {
    const QString path = prompts_->askOpenFile(this, tr("Select firmware file #1"), tr("Firmware 1 (*.fw1)"));
    // An empty path means nothing was chosen; the field then keeps what it had.
    if (!path.isEmpty())
        firmware1_->setText(path);
}

void Morvel8CalibrationWidget::browseGPSFw2() {
    const QString path = prompts_->askOpenFile(this, tr("Select firmware file #2"), tr("Firmware 2 (*.fw2)"));
    if (!path.isEmpty())
        firmware2_->setText(path);
}

// Checked, then asked about naming both files: a wrong image can leave the receiver unusable. One
// update at a time: a second one would mix its pieces into the first.
void Morvel8CalibrationWidget::runGpsFirmwareUpdate() {
    // The paths are read once, so the files checked, named in the question and uploaded are the
    // same even if the fields change meanwhile.
    const QString firmware1 = firmware1_->text();
    const QString firmware2 = firmware2_->text();
    if (const QStringList problems = GpsFirmwareFiles::problems(firmware1, firmware2); !problems.isEmpty()) {
        // All problems are shown together, one per line, and nothing is asked or sent.
        updateMessage_->setText(problems.join('\n'));
        return;
    }
    const QString question = tr("Upload the GPS receiver's firmware?\n\n#1: %1 (%2 bytes)\n#2: %3 (%4 bytes)\n\n"
                                "The receiver holds a partial image until both files are sent.")
                                 .arg(firmware1)
                                 .arg(QFileInfo(firmware1).size())
                                 .arg(firmware2)
                                 .arg(QFileInfo(firmware2).size());
    if (!prompts_->confirm(this, tr("GPS firmware update"), question))
        return;
    // Disabled only after the operator agrees, so a refusal leaves the button usable;
    // gpsUpdateFinished() enables it again.
    run_->setEnabled(false);
    updateMessage_->clear();
    feature_->updateGpsFirmware(firmware1, firmware2);
}

void Morvel8CalibrationWidget::closeEvent(QCloseEvent* event) {
    // The upload is already being ended for an earlier close, so further attempts are refused
    // without asking or interrupting again.
    if (closing_) {
        event->ignore();
        return;
    }
    // Only a running upload holds the page open; an offset calibration does not, and the
    // destructor ends its following.
    if (!feature_ || !feature_->gpsFirmwareUpdateRunning()) {
        event->accept();
        return;
    }
    if (!prompts_->confirm(this, tr("GPS firmware update"),
                          tr("The GPS firmware upload is running. Closing ends it and leaves the receiver with a partial "
                             "image. Close anyway?"))) {
        event->ignore();
        return;
    }
    // The tab stays until the end request has gone out on the recorder's line, which closing
    // the page would take away; its page closes once the upload has ended.
    closing_ = true;
    event->ignore();
    updateMessage_->setText(tr("Ending the GPS firmware upload…"));
    // Limits the wait in case the end is never reported. Whichever comes first, this timer or
    // gpsUpdateFinished(), closes the page; the other then finds closing_ false. With this page as
    // context object, the timer does not fire once the page is gone.
    QTimer::singleShot(kEndRequestWait, this, [this] {
        if (closing_) {
            LOG(WARNING) << "GPS firmware upload: no answer to its end request; closing without it";
            finishClosing();
        }
    });
    feature_->interruptGpsFirmwareUpdate();
}

void Morvel8CalibrationWidget::finishClosing() {
    // gpsUpdateFinished() calls this after every upload, so without a pending close it must do
    // nothing.
    if (!closing_)
        return;
    // Cleared before closeNow(), so a close event arriving from that call is not refused as
    // already closing.
    closing_ = false;
    closeNow();
}

void Morvel8CalibrationWidget::gpsUpdateMessage(QString message) { updateMessage_->setText(message); }

void Morvel8CalibrationWidget::gpsUpdateFinished(bool) {
    // Runs whatever the outcome, so a failed upload can be started again. If a close was waiting
    // for this end, the next call completes it.
    run_->setEnabled(true);
    finishClosing();
}
