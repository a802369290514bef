/*
 * Runs a settings file against one recorder as a chain of steps: read, judge, write, read back.
 * The action only hands its data to one job per recorder; the job's step_ tells what the next
 * signal from the settings feature means. Every read ends in settingsRead() or readFailed(), which
 * branch on that step, so step_ has to be set before a read or write is started. A failed or
 * expired write is also followed by a read, because only the recorder can tell what it holds. Each
 * path closes with one of the ended() results.
 */
#include "fleet/settingsapplyaction.h"

#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "io/task.h"
#include "io/taskfailure.h"

#include <QCoreApplication>
#include <atomic>

namespace {

// Looks texts up in one context for both classes here. A count in n fills %n and picks the plural
// form; -1 means the text has no count.
QString translated(const char* text, const char* disambiguation = nullptr, int n = -1) {
    return QCoreApplication::translate("SettingsApplyAction", text, disambiguation, n);
}

} // namespace

QString SettingsApplyAction::title() const {
    return mode_ == Mode::Preview ? translated("Apply settings file: what would change") : translated("Apply settings file");
}
QString SettingsApplyAction::doneWord() const { return mode_ == Mode::Preview ? translated("would change") : translated("changed"); }

// Empty when the recorder can take part, otherwise the reason it cannot.
QString SettingsApplyAction::notApplicable(const Device& device) const {
    return device.featureAs<GenericSetupFeature>("settings") ? QString() : translated("not applicable: this recorder has no settings");
}

std::unique_ptr<RecorderJob> SettingsApplyAction::createJob(const Device::Ptr& device) {
    return std::make_unique<SettingsApplyJob>(device, lines_, origin_, withUnitSpecific_, mode_);
}

// The device must have the "settings" feature, the one notApplicable() asks for: settings_ is used
// without a null test from here on.
SettingsApplyJob::SettingsApplyJob(const Device::Ptr& device, const QVector<SettingsTextLine>& lines, const SettingsOrigin& origin,
                                   bool withUnitSpecific, SettingsApplyAction::Mode mode)
    : RecorderJob(device), settings_(device->featureAs<GenericSetupFeature>("settings")), lines_(lines), origin_(origin),
      withUnitSpecific_(withUnitSpecific), mode_(mode) {
    // Through the feature's own requests for other callers: an open Settings tab is left as it is.
    static std::atomic<quint64> lastToken{0};
    // The feature's signals reach all its listeners, so each job takes a number of its own, from 1
    // up, and ignores signals carrying another.
    token_ = ++lastToken;
    GenericSetupFeature* feature = settings_.get();
    connect(feature, &GenericSetupFeature::settingsReadFor, this, [this](quint64 token) {
        if (token == token_)
            settingsRead();
    });
    connect(feature, &GenericSetupFeature::settingsReadForFailed, this, [this](quint64 token, const QString& reason) {
        if (token == token_)
            readFailed(reason);
    });
    connect(feature, &GenericSetupFeature::settingsWrittenFor, this, [this](quint64 token) {
        if (token == token_)
            written();
    });
    connect(feature, &GenericSetupFeature::settingsWriteForFailed, this, [this](quint64 token, const QString& reason) {
        if (token == token_)
            writeFailed(reason);
    });
}

void SettingsApplyJob::start() {
    // The recorder takes settings only while idle, as its page's Save knows.
    if (const auto status = device()->featureAs<GenericStatusFeature>("status")) {
        const QVariant state = status->status().value(QStringLiteral("current_state_code"));
        // Only a known state other than 0 skips the recorder: state 1 ends the job here, while a
        // recorder without a status feature or state value goes on to the read. ended() can thus
        // be emitted before start() returns.
        if (state.isValid() && state.toInt() != 0) {
            Q_EMIT ended(BatchOutcome::Skipped, translated("the recorder is recording: settings are written only while it is idle"), {});
            return;
        }
    }
    step_ = Step::Reading;
    task_ = settings_->readSettingsFor(token_);
}

// Reads plan_, which is filled by the first completed read; results sent before that pass empty
// details instead.
QStringList SettingsApplyJob::planDetails() const {
    QStringList details;
    if (const QStringList leftOut = plan_.leftOut(withUnitSpecific_); !leftOut.isEmpty())
        details << translated("left out (this unit's own): %1").arg(leftOut.join(QStringLiteral(", ")));
    if (!plan_.notApplicable().isEmpty())
        details << translated("not applicable to this type: %1").arg(plan_.notApplicable().join(QStringLiteral(", ")));
    return details;
}

void SettingsApplyJob::settingsRead() {
    switch (step_) {
    case Step::Reading: {
        const auto fieldOf = [settings = settings_](const QString& key) { return settings->field(key); };
        // Judged against the fields and values just read from this recorder, so the same file can
        // give different changes on different recorders.
        plan_ = SettingsChangePlan::make(lines_, origin_, device()->type(), fieldOf, settings_->values());
        changes_ = plan_.values(withUnitSpecific_);
        if (!plan_.foreign().isEmpty()) {
            Q_EMIT ended(BatchOutcome::Refused, translated("not written: %1").arg(plan_.foreign()), {});
            return;
        }
        // One refused key stops the whole file, before any value has been set in the feature.
        if (const QStringList refused = plan_.refused(withUnitSpecific_); !refused.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Refused, translated("not written: %1").arg(refused.join(QStringLiteral("; "))), refused + planDetails());
            return;
        }
        if (changes_.isEmpty()) {
            Q_EMIT ended(BatchOutcome::NoChange, translated("no change"), planDetails());
            return;
        }
        // Comes after the checks above, so a preview reports a foreign file, refused keys or no
        // change just as applying would. It leaves before setValue() touches the feature.
        if (mode_ == SettingsApplyAction::Mode::Preview) {
            Q_EMIT ended(BatchOutcome::Done, translated("%n setting(s) would change: %1", nullptr, int(changes_.size()))
                                                 .arg(plan_.changeLines(withUnitSpecific_).join(QStringLiteral("; "))),
                         plan_.changeLines(withUnitSpecific_) + planDetails());
            return;
        }
        // These calls change the values held by the feature; the write that follows sends them.
        // From here until the next completed read the feature holds our values, not the
        // recorder's.
        for (auto it = changes_.begin(); it != changes_.end(); ++it)
            settings_->setValue(it.key(), it.value());
        step_ = Step::Writing;
        task_ = settings_->writeSettingsFor(token_);
        return;
    }
    // The write was reported as done, but the job counts it only when each changed key reads back
    // with the wanted value.
    case Step::ReadingBack: {
        const QStringList missing = notTaken();
        if (!missing.isEmpty()) {
            Q_EMIT ended(BatchOutcome::Failed, translated("written, but the recorder did not keep: %1").arg(missing.join(QStringLiteral(", "))),
                         planDetails());
            return;
        }
        Q_EMIT ended(BatchOutcome::Done, translated("%n setting(s) changed: %1", nullptr, int(changes_.size()))
                                             .arg(QStringList(changes_.keys()).join(QStringLiteral(", "))),
                     planDetails());
        return;
    }
    case Step::ReadingAfterFailure: {
        // With 5 changes and 2 keys not taken this gives 3 of 5; with all 5 not taken it gives 0,
        // worded as the recorder having kept its settings. The outcome comes from the write's
        // failure, whatever the count.
        const int taken = int(changes_.size()) - int(notTaken().size());
        const QString found = taken == 0 ? translated("read back: the recorder kept its settings")
                                         : translated("read back: %1 of %2 changes are on the recorder").arg(taken).arg(changes_.size());
        Q_EMIT ended(writeOutcome(), translated("the write failed: %1; %2").arg(writeFailure_, found), planDetails());
        return;
    }
    case Step::ReadingAfterExpiry: {
        const int taken = int(changes_.size()) - int(notTaken().size());
        // All changes are there, so the write got through before it was cancelled and the job
        // counts as done, with the expiry named in the text. With fewer, even 4 of 5, it is a
        // failure.
        if (taken == int(changes_.size())) {
            Q_EMIT ended(BatchOutcome::Done, translated("%n setting(s) changed: %1", nullptr, taken)
                                                 .arg(QStringList(changes_.keys()).join(QStringLiteral(", "))) +
                                                 translated(" (read back after: %1)").arg(expiry_),
                         planDetails());
            return;
        }
        const QString found = taken == 0 ? translated("read back: the recorder kept its settings")
                                         : translated("read back: %1 of %2 changes are on the recorder").arg(taken).arg(changes_.size());
        Q_EMIT ended(BatchOutcome::Failed, translated("%1; the write was taken off the line; %2").arg(expiry_, found), planDetails());
        return;
    }
    case Step::Writing:
        return;
    }
}

// Takes the running request off the line, then ends the job, except during a write: that starts
// one more read, so the job goes on and may expire a second time. That second time ends it, with
// the recorder's settings unknown.
void SettingsApplyJob::expire(const QString& reason) {
    settings_->cancelTask(task_);
    switch (step_) {
    case Step::Reading:
        Q_EMIT ended(BatchOutcome::Failed, translated("%1; nothing written").arg(reason), {});
        return;
    case Step::Writing:
        // The commit has not gone out, or it has: what the recorder holds tells.
        expiry_ = reason;
        // Set before the read starts, so its answer is judged as a check after expiry, and a late
        // signal from the cancelled write no longer finds the Writing step.
        step_ = Step::ReadingAfterExpiry;
        task_ = settings_->readSettingsFor(token_);
        return;
    case Step::ReadingBack:
        Q_EMIT ended(BatchOutcome::Failed, translated("written, but reading back to confirm did not end: %1").arg(reason), planDetails());
        return;
    case Step::ReadingAfterFailure:
    case Step::ReadingAfterExpiry:
        Q_EMIT ended(BatchOutcome::Failed, translated("%1; what the recorder holds is not known").arg(reason), planDetails());
        return;
    }
}

// What a failed read means depends on what went before: nothing was written, the write is
// unconfirmed, or its result stays unknown. The failure text of the write is kept and named beside
// the reason for the read.
void SettingsApplyJob::readFailed(const QString& reason) {
    switch (step_) {
    case Step::Reading:
        Q_EMIT ended(BatchOutcome::Failed, translated("reading the settings failed, nothing written: %1").arg(reason), {});
        return;
    case Step::ReadingBack:
        Q_EMIT ended(BatchOutcome::Failed, translated("written, but reading back to confirm failed: %1").arg(reason), planDetails());
        return;
    case Step::ReadingAfterFailure:
        Q_EMIT ended(writeOutcome(),
                     translated("the write failed: %1; reading back failed too (%2): what the recorder holds is not known").arg(writeFailure_, reason),
                     planDetails());
        return;
    case Step::ReadingAfterExpiry:
        Q_EMIT ended(BatchOutcome::Failed,
                     translated("%1; the write was taken off the line; reading back failed (%2): what the recorder holds is not known")
                         .arg(expiry_, reason),
                     planDetails());
        return;
    case Step::Writing:
        return;
    }
}

void SettingsApplyJob::written() {
    // A write signal that arrives after expire() has moved the job on is ignored; otherwise it
    // would start a second read and change the meaning of the first.
    if (step_ != Step::Writing)
        return;
    step_ = Step::ReadingBack;
    task_ = settings_->readSettingsFor(token_);
}

void SettingsApplyJob::writeFailed(const QString& reason) {
    if (step_ != Step::Writing)
        return;
    // No commit went out; the values the feature holds are ours, not the recorder's, until read.
    writeFailure_ = reason;
    step_ = Step::ReadingAfterFailure;
    task_ = settings_->readSettingsFor(token_);
}

BatchOutcome SettingsApplyJob::writeOutcome() const {
    // The failure signal carries only a text, so a refusal by the recorder is recognised by
    // comparing it with the text for a NAK. That works only while both texts come from the same
    // source.
    static const QString kRefusal = TaskFailure::reason(Task::task_nak());
    return writeFailure_ == kRefusal ? BatchOutcome::Refused : BatchOutcome::Failed;
}

// Valid only after a completed read-back. Before that the feature still holds the values set for
// the write, and the comparison would find each of them taken.
QStringList SettingsApplyJob::notTaken() const {
    QStringList keys;
    for (auto it = changes_.begin(); it != changes_.end(); ++it) {
        const std::optional<SettingsField> field = settings_->field(it.key());
        const QVariant now = settings_->value(it.key());
        // Compared as the field's own text, so two values that the field writes alike count as
        // equal even if their QVariant types differ. A key whose field is gone after the read
        // counts as not taken.
        if (!field || field->toText(now) != field->toText(it.value()))
            keys << it.key();
    }
    return keys;
}
