#pragma once

#include "device/featurefactory.h"
#include "io/task.h"

#include <QString>
#include <atomic>

// Maintenance of Morvel-8 recorders: the recorder's own offset calibration and sensor test signal,
// and the upload of the GPS receiver's two firmware images.
class CalibrationFeature : public Feature {
    Q_OBJECT
public:
    // Firmware images travel in pieces of this length, the last one padded with zeros.
    static constexpr int kFirmwarePieceLength = 256;
    // No GPS receiver image comes near this; a larger file is a wrong choice (a recording, a disk
    // image) and is refused before anything is sent.
    static constexpr qint64 kLargestFirmwareImage = 4 * 1024 * 1024;

    CalibrationFeature();
    ~CalibrationFeature() override;

    std::string name() override { return "calibration"; }
    std::string implementationName() override { return "morvel8-calibration"; }

public Q_SLOTS:
    // sensorSignalRequested() follows, or sensorSignalFailed().
    void requestSensorSignal();
    // offsetCalibrationStarted() follows, or offsetCalibrationStartFailed(). From the start until
    // the last stage is reported (or stopFollowingOffsetCalibration()), the device's sequence
    // number poll is held: it asks with the same bytes and would take the stage answers.
    void startOffsetCalibration();
    // offsetCalibrationStage() follows, or offsetCalibrationStageFailed(); called from a timer
    // while a calibration runs.
    void getOffsetCalibrationStage();
    // The page no longer follows the calibration: the sequence number poll may ask again.
    void stopFollowingOffsetCalibration();
    // Sends both images, reporting progress through gpsFirmwareUpdateMessage() and
    // gpsFirmwareUpdateProgress(); a file that cannot be opened, is empty or too large ends the
    // update before anything is sent. gpsFirmwareUpdateFinished() always ends it, also when an
    // exchange fails part way.
    void updateGpsFirmware(const QString& firmware1, const QString& firmware2);
    // Ends a running update at once (the window or its tab is closing): its task stops after the
    // exchange under way, the end request goes out so that the receiver does not wait for more
    // pieces, and once it is answered (or has failed) the update's message and
    // gpsFirmwareUpdateFinished(false) say it was interrupted.
    // Nothing happens when no update runs.
    void interruptGpsFirmwareUpdate();

public:
    bool gpsFirmwareUpdateRunning() const { return runningUpdate_ != 0; }

Q_SIGNALS:
    void sensorSignalRequested();
    void sensorSignalFailed(QString reason);
    void offsetCalibrationStarted();
    void offsetCalibrationStartFailed(QString reason);
    void offsetCalibrationStage(int current, int max);
    void offsetCalibrationStageFailed(QString reason);
    void gpsFirmwareUpdateMessage(QString msg);
    // Bytes sent of image 1 or 2, counted in whole pieces, and the image's size.
    void gpsFirmwareUpdateProgress(int image, int sent, int size);
    void gpsFirmwareUpdateFinished(bool success);

private:
    void holdSqnumPoll(bool hold);

    std::atomic<bool> holdingSqnumPoll_{false};
    // The number of the update under way, 0 when none: an interrupted update's task, ending late,
    // must not mark a newer one as ended.
    std::atomic<int> runningUpdate_{0};
    std::atomic<int> updatesStarted_{0};
    std::atomic<TaskTypeId> firmwareTask_{kNoTask};
};

class CalibrationFeatureFactory : public SimpleFeatureFactory<CalibrationFeature> {
public:
    CalibrationFeatureFactory() : SimpleFeatureFactory(kDefaultFeatureId, {202, 203}) {}
};
