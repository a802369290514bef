#pragma once

#include "fleet/batchjob.h"
#include "device/features/common/settingschangeplan.h"

#include <QVector>

class GenericSetupFeature;

// Applies one settings file (the KEY=VALUE text of an export) to every recorder: each reads its
// settings and judges the file by its own fields (SettingsChangePlan), writes the changed keys
// only when none is refused, then reads back to confirm. A recorder gets all of its valid changes
// or none from us. Unit-specific keys are left out unless asked for; a file read from another
// family of recorders is refused for them. A preview reads and judges only: each recorder's
// result lists what would change, and nothing is written.
class SettingsApplyAction : public BatchAction {
public:
    enum class Mode { Apply, Preview };

    SettingsApplyAction(QVector<SettingsTextLine> lines, SettingsOrigin origin, bool withUnitSpecific, Mode mode = Mode::Apply)
        : lines_(std::move(lines)), origin_(std::move(origin)), withUnitSpecific_(withUnitSpecific), mode_(mode) {}

    QString title() const override;
    QString doneWord() const override;
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

private:
    const QVector<SettingsTextLine> lines_;
    const SettingsOrigin origin_;
    const bool withUnitSpecific_;
    const Mode mode_;
};

class SettingsApplyJob : public RecorderJob {
    Q_OBJECT
public:
    SettingsApplyJob(const Device::Ptr& device, const QVector<SettingsTextLine>& lines, const SettingsOrigin& origin, bool withUnitSpecific,
                     SettingsApplyAction::Mode mode);

    void start() override;
    void expire(const QString& reason) override;

private:
    enum class Step { Reading, Writing, ReadingBack, ReadingAfterFailure, ReadingAfterExpiry };

    void settingsRead();
    void readFailed(const QString& reason);
    void written();
    void writeFailed(const QString& reason);
    // What the recorder holds of our changes, read back: the keys it did not take.
    QStringList notTaken() const;
    // A write the recorder refused counts as a refusal; one cut off by a time-out or a lost line
    // as a failure.
    BatchOutcome writeOutcome() const;
    QStringList planDetails() const;

    const std::shared_ptr<GenericSetupFeature> settings_;
    const QVector<SettingsTextLine> lines_;
    const SettingsOrigin origin_;
    const bool withUnitSpecific_;
    const SettingsApplyAction::Mode mode_;
    quint64 token_ = 0;
    Step step_ = Step::Reading;
    SettingsChangePlan plan_;
    QMap<QString, QVariant> changes_;
    QString writeFailure_;
    TaskTypeId task_ = -1; // the read or write on the line
    QString expiry_;
};
