#pragma once

#include "fleet/batchjob.h"
#include "fleet/settingsapplyplan.h"

#include <QVector>

class GenericSetupFeature;

// Applies one settings file (the KEY=VALUE text of an export) to every recorder: each reads its
// settings, takes the keys its type has, checks every value against its field and writes the
// changed keys only when none is refused, then reads back to confirm. A recorder gets all of its
// valid changes or none from us. Unit-specific keys are left out unless asked for.
class SettingsApplyAction : public BatchAction {
public:
    SettingsApplyAction(QVector<SettingsTextLine> lines, bool withUnitSpecific)
        : lines_(std::move(lines)), withUnitSpecific_(withUnitSpecific) {}

    QString title() const override;
    QString doneWord() const override;
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

private:
    const QVector<SettingsTextLine> lines_;
    const bool withUnitSpecific_;
};

class SettingsApplyJob : public RecorderJob {
    Q_OBJECT
public:
    SettingsApplyJob(const Device::Ptr& device, const QVector<SettingsTextLine>& lines, bool withUnitSpecific);

    void start() override;

private:
    enum class Step { Reading, Writing, ReadingBack, ReadingAfterFailure };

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
    const bool withUnitSpecific_;
    quint64 token_ = 0;
    Step step_ = Step::Reading;
    SettingsApplyPlan plan_;
    QString writeFailure_;
};
