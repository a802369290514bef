#pragma once

#include "device/features/morvel8/timetable.h"
#include "fleet/batchjob.h"

#include <QString>

// The batch actions that send one thing to every recorder and wait for its answer.

// Uploads one timetable (checked once, before the batch) to every recorder that keeps one.
class TimetableUploadAction : public BatchAction {
public:
    explicit TimetableUploadAction(Timetable timetable) : timetable_(std::move(timetable)) {}
    QString title() const override;
    QString doneWord() const override;
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

private:
    const Timetable timetable_;
};

// Switches every recorder to one operating state (0 idle, 1 registration) and asks its status to
// see that it took the switch.
class StateChangeAction : public BatchAction {
public:
    explicit StateChangeAction(int state) : state_(state) {}
    QString title() const override;
    QString doneWord() const override;
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

    // "idle", "registration"
    static QString stateName(int state);

private:
    const int state_;
};

// Sends both GPS firmware images (checked once, before the batch) to every recorder whose type
// has the upload, each recorder's bytes summed into the batch's progress.
class GpsFirmwareAction : public BatchAction {
public:
    GpsFirmwareAction(QString firmware1, QString firmware2) : firmware1_(std::move(firmware1)), firmware2_(std::move(firmware2)) {}
    QString title() const override;
    QString doneWord() const override;
    // Fewer at once: each one reads both files and keeps its recorder's receiver busy for minutes.
    int concurrency() const override { return 8; }
    QString notApplicable(const Device& device) const override;
    std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) override;

private:
    const QString firmware1_;
    const QString firmware2_;
};
