#pragma once

#include "device/featurefactory.h"
#include "io/task.h"

#include <QString>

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
    void requestSensorSignal();
    void startOffsetCalibration();
    // offsetCalibrationStage() follows; called from a timer while a calibration runs.
    void getOffsetCalibrationStage();
    // Sends both images, reporting progress through gpsFirmwareUpdateMessage() and
    // gpsFirmwareUpdateProgress(); a file that cannot be opened, is empty or too large ends the
    // update before anything is sent. gpsFirmwareUpdateFinished() always ends it, also when an
    // exchange fails part way.
    void updateGpsFirmware(const QString& firmware1, const QString& firmware2);

Q_SIGNALS:
    void offsetCalibrationStage(int current, int max);
    void gpsFirmwareUpdateMessage(QString msg);
    // Bytes sent of image 1 or 2, counted in whole pieces, and the image's size.
    void gpsFirmwareUpdateProgress(int image, int sent, int size);
    void gpsFirmwareUpdateFinished(bool success);

};

class CalibrationFeatureFactory : public SimpleFeatureFactory<CalibrationFeature> {
public:
    CalibrationFeatureFactory() : SimpleFeatureFactory(kDefaultFeatureId, {202, 203}) {}
};
