/*
 * Sends calibration requests and GPS firmware images to the recorder as tasks, and reports how
 * each went through signals. An offset calibration holds the datastream's sqnum poll from its
 * start until the last stage is reached, the start fails or the caller stops following it. A
 * firmware update sends two images in turn, each as a begin request, data pieces and an end
 * request. runningUpdate_ holds the number of the update under way, or 0, and together with
 * firmwareTask_ lets an interruption find and remove it.
 */
#include "device/features/morvel8/calibrationfeature.h"

#include "device/device.h"
#include "device/features/common/genericdatastreamfeature.h"
#include "io/taskfailure.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <QFile>
#include <memory>
#include <stdexcept>

CalibrationFeature::CalibrationFeature() { LOG(TRACE) << "CalibrationFeature created"; }

CalibrationFeature::~CalibrationFeature() { LOG(TRACE) << "CalibrationFeature destroyed"; }

void CalibrationFeature::requestSensorSignal() {
    LOG(INFO) << "Calibration: request sensor calibration signal";
    addRecordedTask(
        "sensor calibration signal",
        [this](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = MmxpPacketFactory().sensorSignalRequest();
            co_await Task::request(yield, request);
            // Emitted once the request is answered; the content of the answer is not looked at.
            Q_EMIT sensorSignalRequested();
        },
        [this](const QString& reason) { Q_EMIT sensorSignalFailed(reason); });
}

void CalibrationFeature::holdSqnumPoll(bool hold) {
    const Device::Ptr owner = device();
    const auto datastream = owner ? owner->featureAs<GenericDatastreamFeature>("datastream") : nullptr;
    // The exchange makes a repeated call with the same state do nothing, so holds and releases
    // stay paired: two starts in a row hold the poll once, and one release frees it. The
    // datastream is checked first, so that the flag does not change when there is no poll to hold.
    if (!datastream || holdingSqnumPoll_.exchange(hold) == hold)
        return;
    if (hold)
        datastream->holdSqnumPoll();
    else
        datastream->releaseSqnumPoll();
}

void CalibrationFeature::startOffsetCalibration() {
    LOG(INFO) << "Calibration: start offset calibration";
    // Held before the task is added, so that the hold is in place by the time the start request
    // goes out; the failure handler below gives it back.
    holdSqnumPoll(true);
    addRecordedTask(
        "offset calibration start",
        [this](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = MmxpPacketFactory().startOffsetCalibrationRequest();
            co_await Task::request(yield, request);
            Q_EMIT offsetCalibrationStarted();
        },
        [this](const QString& reason) {
            holdSqnumPoll(false);
            Q_EMIT offsetCalibrationStartFailed(reason);
        });
}

// Asks for the stage once; following a calibration takes repeated calls. A failed request leaves
// the hold as it is, since the calibration may still be running.
void CalibrationFeature::getOffsetCalibrationStage() {
    addTask(
        [this](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = MmxpPacketFactory().offsetCalibrationStageRequest();
            const MmxpPacket answer = co_await Task::request(yield, request);
            const OffsetCalibrationStageAnswer stage = OffsetCalibrationStageAnswer::read(answer.payload());
            // The last stage ends the hold: 3 of 4 keeps it, 4 of 4 releases it.
            if (stage.currentStage >= stage.maximumStage)
                holdSqnumPoll(false);
            Q_EMIT offsetCalibrationStage(stage.currentStage, stage.maximumStage);
        },
        [this](const QString& reason) { Q_EMIT offsetCalibrationStageFailed(reason); });
}

// For a caller that stops asking before the last stage; does nothing when the poll is already
// released.
void CalibrationFeature::stopFollowingOffsetCalibration() { holdSqnumPoll(false); }

void CalibrationFeature::updateGpsFirmware(const QString& firmware1, const QString& firmware2) {
    // Each update gets its own number, so that the end of an older one cannot be taken for the end
    // of a newer one.
    const int update = ++updatesStarted_;
    // Set before the task is added: set afterwards, it could mark as running an update that had
    // already ended.
    runningUpdate_ = update;
    firmwareTask_ = addTask([this, firmware1, firmware2, update](Task::YieldType& yield) -> TaskCoroutine {
        // Also when the task is cancelled: its frame goes then, without another resumption.
        struct Running {
            std::atomic<int>& running;
            int update;
            ~Running() {
                int expected = update;
                // Clears the mark only if it still carries this update's number. If update 2 has
                // started by the time the frame of update 1 goes, the mark holds 2, the comparison
                // with 1 fails and 2 stays.
                running.compare_exchange_strong(expected, 0);
            }
        } running{runningUpdate_, update};
        const MmxpPacketFactory factory;
        LOG(INFO) << "Updating GPS firmware: " << firmware1.toStdString() << "/" << firmware2.toStdString();
        const std::string action = "GPS firmware upload of " + firmware1.toStdString() + " and " + firmware2.toStdString();
        // Ends an update before anything was sent to the receiver: the action is recorded and the
        // page gets the reason, then the finish. The caller must co_return right after it.
        const auto refuse = [this, action](const QString& message) {
            recordAction(action, "refused: " + message.toStdString());
            Q_EMIT gpsFirmwareUpdateMessage(message);
            Q_EMIT gpsFirmwareUpdateFinished(false);
        };
        QFile file1(firmware1);
        if (!file1.open(QIODevice::ReadOnly)) {
            LOG(INFO) << "Cant' open file: " << firmware1.toStdString();
            refuse(QStringLiteral("Unable to open firmware file1: %1: %2").arg(firmware1, file1.errorString()));
            co_return;
        }
        QFile file2(firmware2);
        if (!file2.open(QIODevice::ReadOnly)) {
            LOG(INFO) << "Cant' open file: " << firmware2.toStdString();
            refuse(QStringLiteral("Unable to open firmware file2: %1: %2").arg(firmware2, file2.errorString()));
            co_return;
        }
        // Sizes beyond the largest image would not even fit the request's size field.
        const qint64 fileSize1 = file1.size();
        const qint64 fileSize2 = file2.size();
        LOG(INFO) << "File sizes: " << fileSize1 << "/" << fileSize2;
        // When both files are empty, the message names the first.
        if (fileSize1 < 1 || fileSize2 < 1) {
            LOG(INFO) << "Invalid firmware files";
            refuse(QStringLiteral("Invalid firmware files: %1 is empty").arg(fileSize1 < 1 ? firmware1 : firmware2));
            co_return;
        }
        if (fileSize1 > kLargestFirmwareImage || fileSize2 > kLargestFirmwareImage) {
            LOG(INFO) << "Invalid firmware files: larger than " << kLargestFirmwareImage << " bytes";
            refuse(QStringLiteral("Invalid firmware files: %1 is larger than %2 bytes")
                       .arg(fileSize1 > kLargestFirmwareImage ? firmware1 : firmware2)
                       .arg(kLargestFirmwareImage));
            co_return;
        }

        struct Image {
            QFile* file;
            int target;
            int size;
        };
        // The narrowing to int relies on the upper limit checked above. The order here is the
        // order of upload, and imageNumber counts along it from 1.
        const Image images[] = {{&file1, mmxp::gps_firmware::kTargetFirst, int(fileSize1)},
                                {&file2, mmxp::gps_firmware::kTargetSecond, int(fileSize2)}};
        // Both counters live outside the try block so that the handler can say how far the upload
        // got.
        int imageNumber = 0;
        int sent = 0;
        try {
            for (const Image& image : images) {
                ++imageNumber;
                // Progress is counted per image, so it starts again at 0 for the second file.
                sent = 0;
                const MmxpPacket begin = factory.firmwareBeginRequest(image.target, image.size);
                // Each request is awaited before the next is sent, which keeps begin, data and end
                // in order; a failure throws and skips the rest, the second image included.
                co_await Task::request(yield, begin);
                LOG(INFO) << "Uploading data";
                while (!image.file->atEnd()) {
                    // A new piece filled with zeros each time: a short read at the end of the file
                    // leaves zeros after its bytes, not remains of the piece before.
                    byte_array piece(kFirmwarePieceLength, std::byte{0});
                    const qint64 read = image.file->read(reinterpret_cast<char*>(piece.data()), kFirmwarePieceLength);
                    // A read error would otherwise repeat forever without reaching the end.
                    if (read <= 0)
                        throw std::runtime_error("Unable to read firmware file: " + image.file->fileName().toStdString());
                    const MmxpPacket data = factory.firmwareDataRequest(piece);
                    co_await Task::request(yield, data);
                    // Counts whole pieces with their padding, not the bytes read. If a piece were
                    // 100 bytes, an image of 250 would be reported as 100, 200 and 300.
                    sent += kFirmwarePieceLength;
                    Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("Sent: %1/%2 bytes").arg(sent).arg(image.size));
                    Q_EMIT gpsFirmwareUpdateProgress(imageNumber, sent, image.size);
                    LOG(DEBUG) << "GPS firmware: " << sent << "/" << image.size;
                }
                const MmxpPacket end = factory.firmwareEndRequest();
                co_await Task::request(yield, end);
            }
        } catch (const std::exception& e) {
            // The receiver holds a partial image now: the operator must hear that it failed.
            recordAction(action, "failed after " + std::to_string(sent) + " bytes of file #" + std::to_string(imageNumber) + ": " +
                                     TaskFailure::reason(e).toStdString());
            Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("GPS firmware update failed after %1 bytes of file #%2: %3")
                                                .arg(sent)
                                                .arg(imageNumber)
                                                .arg(TaskFailure::reason(e)));
            Q_EMIT gpsFirmwareUpdateFinished(false);
            // Passed on so that the task itself also ends as failed. The signals are sent above
            // because this task is added without a failure handler. A cancelled task does not come
            // through here, so the interruption reports its own finish.
            throw;
        }
        // Reached only when the end requests of both images have been answered.
        recordAction(action, "done");
        Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("Done"));
        Q_EMIT gpsFirmwareUpdateFinished(true);
    });
    // Without a task no coroutine runs, so no Running object will clear the mark and no signal
    // would tell the page that the update is over; both are done here.
    if (firmwareTask_ == kNoTask) {
        runningUpdate_ = 0;
        Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("GPS firmware update failed: the recorder is disconnected"));
        Q_EMIT gpsFirmwareUpdateFinished(false);
    }
}

void CalibrationFeature::interruptGpsFirmwareUpdate() {
    const Device::Ptr owner = device();
    // Taking the mark with an exchange lets one caller through: a second interruption, or one
    // after the update has ended, finds 0 and returns without a message.
    if (runningUpdate_.exchange(0) == 0 || !owner)
        return;
    LOG(WARNING) << "GPS firmware update interrupted";
    recordAction("GPS firmware upload", "interrupted by the operator; the receiver holds a partial image");
    // The upload is removed before the end request is added, so that its remaining pieces are not
    // queued behind that request. Removing it destroys its frame, whose Running finds the mark
    // already changed and leaves it alone.
    if (const TaskTypeId task = firmwareTask_.exchange(kNoTask); task != kNoTask)
        owner->reactor()->removeTask(owner->address(), task);
    // The update ends for the page once the end request is answered or has failed: a page that
    // closes waits for it, so that the line is still there to carry it.
    const TaskTypeId endTask = addTask(
        [this](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket end = MmxpPacketFactory().firmwareEndRequest();
            co_await Task::request(yield, end);
            Q_EMIT gpsFirmwareUpdateMessage(
                QStringLiteral("GPS firmware update interrupted: the receiver holds a partial image; run the update again"));
            Q_EMIT gpsFirmwareUpdateFinished(false);
        },
        [this](const QString& reason) {
            Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("GPS firmware update interrupted, and its end request failed: %1; "
                                                           "the receiver holds a partial image; run the update again")
                                                .arg(reason));
            Q_EMIT gpsFirmwareUpdateFinished(false);
        });
    // No end request can be sent, so neither handler above will run and the finish is reported
    // here. Answered, failed or not sent, the interruption ends with
    // gpsFirmwareUpdateFinished(false).
    if (endTask == kNoTask) {
        Q_EMIT gpsFirmwareUpdateMessage(QStringLiteral("GPS firmware update interrupted: the recorder is disconnected; the receiver "
                                                       "holds a partial image; run the update again"));
        Q_EMIT gpsFirmwareUpdateFinished(false);
    }
}
