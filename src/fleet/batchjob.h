#pragma once

#include "device/device.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

// How one recorder's part of a batch ended.
enum class BatchOutcome {
    Done,          // the action did what it was asked (settings changed, file uploaded, ...)
    NoChange,      // nothing needed doing: the recorder was already as asked
    Refused,       // the recorder, or the check before sending, refused; nothing was written
    Failed,        // an exchange failed part way (no answer, line lost, file error)
    Skipped,       // not attempted: not connected, not applicable to its type, ...
    Cancelled,     // the operator cancelled the batch before this recorder's turn ended
};

// One recorder's result: who it is and what happened, with the reason an operator reads and any
// detail lines (each refused key, each file that failed, what was left out).
struct BatchResult {
    QString address;
    QString name;
    quint32 serial = 0;
    quint32 type = 0;
    BatchOutcome outcome = BatchOutcome::Skipped;
    QString reason;
    QStringList details;

    bool succeeded() const { return outcome == BatchOutcome::Done || outcome == BatchOutcome::NoChange; }
};
Q_DECLARE_METATYPE(BatchResult)

// One recorder's run of a batch action. It lives on the GUI thread and hears its device's
// features there; it ends by emitting ended() once. The runner ends it itself when it takes too
// long, its device goes away or the batch is cancelled, and then ignores anything it says after.
class RecorderJob : public QObject {
    Q_OBJECT
public:
    explicit RecorderJob(Device::Ptr device) : device_(std::move(device)) {}

    const Device::Ptr& device() const { return device_; }

    virtual void start() = 0;
    // The batch is cancelled while this job runs: stop what can be stopped without leaving the
    // recorder half-changed, then end (Cancelled, or the real outcome when it was too late).
    // Jobs whose exchanges are short and all-or-nothing let them finish.
    virtual void cancel() {}
    // The job went past its time limit without a sign of life: take off the line what it queued
    // there, so that nothing of it reaches the recorder later, then end, saying what the recorder
    // holds (read back) after `reason`. Jobs that queue nothing that changes a recorder end at once.
    virtual void expire(const QString& reason) { Q_EMIT ended(BatchOutcome::Failed, reason, {}); }

Q_SIGNALS:
    // Bytes of this recorder's transfer so far and in all; also a sign of life for the time limit.
    void bytes(qint64 done, qint64 total);
    void ended(BatchOutcome outcome, QString reason, QStringList details);

private:
    const Device::Ptr device_;
};

// What a batch does on each recorder: its name, the word for its success, how many recorders may
// run it at once, and how long one may go without a sign of life.
class BatchAction {
public:
    virtual ~BatchAction() = default;

    virtual QString title() const = 0;
    // "changed", "uploaded", ... as the summary counts them.
    virtual QString doneWord() const = 0;
    // 0 for every recorder at once (each is on its own line).
    virtual int concurrency() const { return 0; }
    virtual std::chrono::milliseconds timeLimit() const { return std::chrono::seconds(60); }
    // Why this recorder cannot run the action (a feature its type lacks), or empty.
    virtual QString notApplicable(const Device& device) const = 0;
    virtual std::unique_ptr<RecorderJob> createJob(const Device::Ptr& device) = 0;
};
