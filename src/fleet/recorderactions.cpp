/*
 * Runs three operations on a recorder, a timetable upload, a state switch and a GPS firmware
 * upload, each as a job that starts a request on a device feature and ends when the feature
 * signals back. The first two also handle running out of time: the first expire takes the request
 * off the line and reads back what the recorder holds, so the outcome rests on its answer, and a
 * second expire ends the job as failed with the result unknown. The action classes at the end name
 * the operations, tell which devices they suit and create the jobs.
 */
#include "fleet/recorderactions.h"

#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/features/morvel8/timetablefeature.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>

namespace {

// The context differs from that of the other fleet sources, so equal texts are translated
// separately.
QString translated(const char* text, const char* disambiguation = nullptr, int n = -1) {
    return QCoreApplication::translate("RecorderActions", text, disambiguation, n);
}

// Has two phases, told apart by expiry_: while it is empty the write's answer decides, afterwards
// the read back does. The token ties the feature's answers to this job.
class TimetableUploadJob : public RecorderJob {
public:
    // Needs a device with the timetable feature, which notApplicable tests for.
    TimetableUploadJob(const Device::Ptr& device, const Timetable& timetable)
        : RecorderJob(device), feature_(device->featureAs<TimetableFeature>("timetable")), timetable_(timetable) {
        // Not through the editor's own upload: an open Timetable tab keeps its list and says nothing.
        static std::atomic<quint64> lastToken{0};
        // The counter is shared by the jobs of this class, and atomic, so two jobs do not get the
        // same number; the first gets 1.
        token_ = ++lastToken;
        connect(feature_.get(), &TimetableFeature::timetableWrittenFor, this, [this](quint64 token) {
            if (token == token_)
                Q_EMIT ended(BatchOutcome::Done, translated("%n action(s) uploaded", nullptr, int(timetable_.size())), {});
        });
        connect(feature_.get(), &TimetableFeature::timetableWriteForFailed, this, [this](quint64 token, const QString& reason) {
            // After expire a failed write no longer ends the job, because the read back tells what
            // the recorder really holds.
            if (token == token_ && expiry_.isEmpty())
                Q_EMIT ended(BatchOutcome::Failed, translated("the upload failed, the recorder keeps its timetable: %1").arg(reason), {});
        });
        connect(feature_.get(), &TimetableFeature::timetableReadFor, this, [this](quint64 token, const Timetable& held) {
            // A read back matters only after expire, the one place that asks for it with this
            // token.
            if (token != token_ || expiry_.isEmpty())
                return;
            // The serialized forms are compared: if they are equal the upload did arrive, although
            // its confirmation did not come in time, and the job ends as done.
            if (serializeTimetable(held) == serializeTimetable(timetable_))
                Q_EMIT ended(BatchOutcome::Done, translated("%n action(s) uploaded", nullptr, int(timetable_.size())) +
                                                     translated(" (read back after: %1)").arg(expiry_), {});
            else
                Q_EMIT ended(BatchOutcome::Failed,
                             translated("%1; the upload was taken off the line; read back: the recorder holds %n other action(s)", nullptr,
                                        int(held.size()))
                                 .arg(expiry_),
                             {});
        });
        connect(feature_.get(), &TimetableFeature::timetableReadForFailed, this, [this](quint64 token, const QString& reason) {
            if (token == token_ && !expiry_.isEmpty())
                Q_EMIT ended(BatchOutcome::Failed,
                             translated("%1; the upload was taken off the line; reading back failed (%2): what the recorder holds is not known")
                                 .arg(expiry_, reason),
                             {});
        });
    }
    void start() override { task_ = feature_->writeTimetableFor(timetable_, token_); }
    // Needs a reason that is not empty, since expiry_ doubles as the sign that the read back is
    // running.
    void expire(const QString& reason) override {
        // The read back ran out of time as well. Asking again is not tried; the job ends here.
        if (!expiry_.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Failed, translated("%1; what the recorder holds is not known").arg(reason), {});
            return;
        }
        feature_->cancelTask(task_);
        // Set before the read is asked for, because the read handlers ignore answers while it is
        // empty.
        expiry_ = reason;
        feature_->readTimetableFor(token_);
    }

private:
    const std::shared_ptr<TimetableFeature> feature_;
    const Timetable timetable_;
    quint64 token_ = 0;
    TaskTypeId task_ = -1;
    QString expiry_;
};

// The feature's signals carry no token, so asked_ and expiry_ decide which of them concern this
// job.
class StateChangeJob : public RecorderJob {
public:
    StateChangeJob(const Device::Ptr& device, int state)
        : RecorderJob(device), status_(device->featureAs<GenericStatusFeature>("status")), state_(state) {
        connect(status_.get(), &GenericStatusFeature::stateChanged, this, [this](int state) {
            // Changes to another state are not this job's, and a repeated signal must not ask for
            // the status a second time.
            if (state != state_ || asked_)
                return;
            // The status asked right after the switch tells whether the recorder took it.
            asked_ = true;
            status_->requestStatus();
        });
        connect(status_.get(), &GenericStatusFeature::stateChangeFailed, this, [this](const QString& reason) {
            if (!asked_ && expiry_.isEmpty())
                Q_EMIT ended(BatchOutcome::Failed, translated("the switch failed: %1").arg(reason), {});
        });
        connect(status_.get(), &GenericStatusFeature::statusUpdated, this, [this] {
            // An update before the switch was answered may still show the old state, and would be
            // taken for a refusal.
            if (!asked_)
                return;
            const QVariant reported = status_->status().value(QStringLiteral("current_state_code"));
            // A missing code is judged by phase. After expire nothing has confirmed the switch, so
            // it means failed; without expire stateChanged already has, so it passes as done. For
            // a switch to 1, a reported 0 fails in both phases, and a reported 1 is done in both.
            if (!expiry_.isEmpty() && (!reported.isValid() || reported.toInt() != state_))
                Q_EMIT ended(BatchOutcome::Failed,
                             reported.isValid() ? translated("%1; the switch was taken off the line; read back: state code %2")
                                                      .arg(expiry_)
                                                      .arg(reported.toInt())
                                                : translated("%1; the switch was taken off the line").arg(expiry_),
                             {});
            else if (!expiry_.isEmpty())
                Q_EMIT ended(BatchOutcome::Done, translated("now %1").arg(StateChangeAction::stateName(state_)) +
                                                     translated(" (read back after: %1)").arg(expiry_), {});
            else if (reported.isValid() && reported.toInt() != state_)
                Q_EMIT ended(BatchOutcome::Failed,
                             translated("the recorder reports state code %1 after the switch to %2").arg(reported.toInt()).arg(state_), {});
            else
                Q_EMIT ended(BatchOutcome::Done, translated("now %1").arg(StateChangeAction::stateName(state_)), {});
        });
        connect(status_.get(), &GenericStatusFeature::statusRequestFailed, this, [this](const QString& reason) {
            // Before asked_ is set, a failed status request was not made by this job and is passed
            // over. After it, the text depends on whether the switch itself was confirmed.
            if (!expiry_.isEmpty())
                Q_EMIT ended(BatchOutcome::Failed,
                             translated("%1; the switch was taken off the line; reading back failed (%2): the recorder's state is not known")
                                 .arg(expiry_, reason),
                             {});
            else if (asked_)
                Q_EMIT ended(BatchOutcome::Failed, translated("switched, but the status that would confirm it failed: %1").arg(reason), {});
        });
    }
    void start() override {
        // Uses the status the feature holds at this moment, without asking the recorder first.
        const QVariant now = status_->status().value(QStringLiteral("current_state_code"));
        // The validity check matters for state 0: an invalid QVariant converts to 0, and an
        // unknown state would pass as already idle.
        if (now.isValid() && now.toInt() == state_) {
            Q_EMIT ended(BatchOutcome::NoChange, translated("already %1").arg(StateChangeAction::stateName(state_)), {});
            return;
        }
        task_ = status_->changeState(state_);
    }
    void expire(const QString& reason) override {
        if (!expiry_.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Failed, translated("%1; the recorder's state is not known").arg(reason), {});
            return;
        }
        status_->cancelTask(task_);
        expiry_ = reason;
        // Lets the status handlers accept the answer, and keeps a late stateChanged from asking
        // again. Like expiry_, it has to be set before the request.
        asked_ = true;
        status_->requestStatus();
    }

private:
    const std::shared_ptr<GenericStatusFeature> status_;
    const int state_;
    bool asked_ = false;
    TaskTypeId task_ = -1;
    QString expiry_;
};

// Reports both images as one transfer. It ends through the feature's finished signal, except when
// start finds an upload already running.
class GpsFirmwareJob : public RecorderJob {
public:
    GpsFirmwareJob(const Device::Ptr& device, const QString& firmware1, const QString& firmware2)
        : RecorderJob(device), feature_(device->featureAs<CalibrationFeature>("calibration")), firmware1_(firmware1),
          firmware2_(firmware2), size1_(QFileInfo(firmware1).size()), size2_(QFileInfo(firmware2).size()) {
        // Kept because the finished signal says just whether it worked; the last message then
        // serves as the reason for a failure.
        connect(feature_.get(), &CalibrationFeature::gpsFirmwareUpdateMessage, this, [this](const QString& message) { lastMessage_ = message; });
        connect(feature_.get(), &CalibrationFeature::gpsFirmwareUpdateProgress, this, [this](int image, int sent, int) {
            // Pieces are whole: the last one counts past the image's end.
            const qint64 done = image == 1 ? qMin<qint64>(sent, size1_) : size1_ + qMin<qint64>(sent, size2_);
            Q_EMIT bytes(done, size1_ + size2_);
        });
        connect(feature_.get(), &CalibrationFeature::gpsFirmwareUpdateFinished, this, [this](bool success) {
            if (success)
                Q_EMIT ended(BatchOutcome::Done, translated("both images sent"), {});
            else
                Q_EMIT ended(cancelled_ ? BatchOutcome::Cancelled : BatchOutcome::Failed,
                             lastMessage_.isEmpty() ? translated("the upload failed") : lastMessage_, {});
        });
    }
    void start() override {
        // Progress and finish signals do not say whose upload they belong to, so a second one is
        // not begun beside the first.
        if (feature_->gpsFirmwareUpdateRunning()) {
            Q_EMIT ended(BatchOutcome::Skipped, translated("a GPS firmware upload is running on this recorder already"), {});
            return;
        }
        Q_EMIT bytes(0, size1_ + size2_);
        feature_->updateGpsFirmware(firmware1_, firmware2_);
    }
    // The receiver is told the upload ends, so that it does not wait for pieces.
    void cancel() override {
        // Set before the interruption, so that a finished signal sent from within that call is
        // already reported as cancelled.
        cancelled_ = true;
        feature_->interruptGpsFirmwareUpdate();
    }

private:
    const std::shared_ptr<CalibrationFeature> feature_;
    const QString firmware1_;
    const QString firmware2_;
    // Both sizes are read when the job is created and serve the progress figures; the feature is
    // given the paths.
    const qint64 size1_;
    const qint64 size2_;
    QString lastMessage_;
    bool cancelled_ = false;
};

} // namespace

QString TimetableUploadAction::title() const { return translated("Upload timetable"); }
QString TimetableUploadAction::doneWord() const { return translated("uploaded"); }
// Empty when the action applies, otherwise the reason it does not; the other two actions answer
// the same way.
QString TimetableUploadAction::notApplicable(const Device& device) const {
    return device.featureAs<TimetableFeature>("timetable") ? QString() : translated("not applicable: this type keeps no timetable");
}
std::unique_ptr<RecorderJob> TimetableUploadAction::createJob(const Device::Ptr& device) {
    return std::make_unique<TimetableUploadJob>(device, timetable_);
}

QString StateChangeAction::title() const { return translated("Switch to %1").arg(stateName(state_)); }
QString StateChangeAction::doneWord() const { return translated("switched"); }
QString StateChangeAction::notApplicable(const Device& device) const {
    return device.featureAs<GenericStatusFeature>("status") ? QString() : translated("not applicable: this recorder reports no state");
}
std::unique_ptr<RecorderJob> StateChangeAction::createJob(const Device::Ptr& device) {
    return std::make_unique<StateChangeJob>(device, state_);
}
// Codes other than 0 and 1 are shown by number, so 7 gives "state 7". The title and the job's
// messages share these words.
QString StateChangeAction::stateName(int state) {
    return state == 0 ? translated("idle") : state == 1 ? translated("registration") : translated("state %1").arg(state);
}

QString GpsFirmwareAction::title() const { return translated("GPS firmware upload"); }
QString GpsFirmwareAction::doneWord() const { return translated("updated"); }
QString GpsFirmwareAction::notApplicable(const Device& device) const {
    return device.featureAs<CalibrationFeature>("calibration") ? QString()
                                                               : translated("not applicable: this type has no GPS firmware upload");
}
std::unique_ptr<RecorderJob> GpsFirmwareAction::createJob(const Device::Ptr& device) {
    return std::make_unique<GpsFirmwareJob>(device, firmware1_, firmware2_);
}
