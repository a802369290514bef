#include "fleet/batchrunner.h"

#include "device/devicemanager.h"
#include "log.h"

#include <QCoreApplication>
#include <QSet>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("BatchRunner", text); }

} // namespace

BatchRunner::BatchRunner(std::shared_ptr<DeviceManager> devices, std::shared_ptr<BatchAction> action, QObject* parent)
    : QObject(parent), devices_(std::move(devices)), action_(std::move(action)) {
    qRegisterMetaType<BatchResult>();
    qRegisterMetaType<QVector<BatchResult>>();
    watchTimer_.setInterval(kWatchInterval);
    connect(&watchTimer_, &QTimer::timeout, this, &BatchRunner::watch);
}

BatchRunner::~BatchRunner() {
    // Jobs go first: their connections to the features end with them.
    for (Entry& entry : entries_)
        entry.job.reset();
}

void BatchRunner::start(const QStringList& addresses) {
    if (running_ || !entries_.empty())
        return;
    QSet<QString> seen;
    for (const QString& address : addresses) {
        if (seen.contains(address))
            continue;
        seen.insert(address);
        Entry entry;
        entry.result.address = address;
        entry.device = devices_ ? devices_->device(address) : nullptr;
        if (entry.device) {
            entry.result.name = entry.device->name();
            entry.result.serial = entry.device->serial();
            entry.result.type = entry.device->type();
        }
        entries_.push_back(std::move(entry));
    }
    running_ = true;
    LOG(INFO) << "Batch " << action_->title().toStdString() << " over " << entries_.size() << " recorder(s)";
    finishing_ = true;
    for (int i = 0; i < int(entries_.size()); ++i) {
        Entry& entry = entries_[size_t(i)];
        if (!entry.device)
            end(i, BatchOutcome::Skipped, translated("not connected"));
        else if (!entry.device->identified())
            end(i, BatchOutcome::Skipped, translated("not identified"));
        else if (const QString why = action_->notApplicable(*entry.device); !why.isEmpty())
            end(i, BatchOutcome::Skipped, why);
    }
    finishing_ = false;
    watchTimer_.start();
    startNext();
    reportProgress();
    finishIfDone();
}

void BatchRunner::cancel() {
    if (!running_ || cancelled_)
        return;
    cancelled_ = true;
    LOG(INFO) << "Batch " << action_->title().toStdString() << " cancelled";
    finishing_ = true;
    for (int i = 0; i < int(entries_.size()); ++i)
        if (entries_[size_t(i)].state == Entry::State::Waiting)
            end(i, BatchOutcome::Cancelled, translated("cancelled before it started"));
    for (Entry& entry : entries_)
        if (entry.state == Entry::State::Running)
            entry.job->cancel();
    finishing_ = false;
    reportProgress();
    finishIfDone();
}

bool BatchRunner::underWay(const QString& address) const {
    if (!running_)
        return false;
    for (const Entry& entry : entries_)
        if (entry.result.address == address && entry.state != Entry::State::Ended)
            return true;
    return false;
}

QVector<BatchResult> BatchRunner::results() const {
    QVector<BatchResult> all;
    for (const Entry& entry : entries_)
        all.append(entry.result);
    return all;
}

void BatchRunner::startNext() {
    // A job may end as it starts, which comes back here: the count is taken afresh each time.
    const int limit = action_->concurrency();
    while (!cancelled_) {
        int runningCount = 0;
        int next = -1;
        for (int i = 0; i < int(entries_.size()); ++i) {
            runningCount += entries_[size_t(i)].state == Entry::State::Running;
            if (next < 0 && entries_[size_t(i)].state == Entry::State::Waiting)
                next = i;
        }
        if (next < 0 || (limit > 0 && runningCount >= limit))
            return;
        startEntry(next);
    }
}

void BatchRunner::startEntry(int index) {
    Entry& entry = entries_[size_t(index)];
    entry.state = Entry::State::Running;
    entry.lastSign = std::chrono::steady_clock::now();
    entry.job = action_->createJob(entry.device);
    RecorderJob* job = entry.job.get();
    connect(job, &RecorderJob::bytes, this, [this, index, job](qint64 done, qint64 total) {
        Entry& e = entries_[size_t(index)];
        if (e.job.get() != job || e.state != Entry::State::Running)
            return;
        e.lastSign = std::chrono::steady_clock::now();
        e.bytesDone = done;
        e.bytesTotal = total;
        reportProgress();
    });
    connect(job, &RecorderJob::ended, this, [this, index, job](BatchOutcome outcome, const QString& reason, const QStringList& details) {
        if (entries_[size_t(index)].job.get() == job)
            end(index, outcome, reason, details);
    });
    Q_EMIT recorderStarted(index, entry.result.address);
    job->start();
}

void BatchRunner::end(int index, BatchOutcome outcome, const QString& reason, const QStringList& details) {
    Entry& entry = entries_[size_t(index)];
    if (entry.state == Entry::State::Ended)
        return;
    entry.state = Entry::State::Ended;
    entry.result.outcome = outcome;
    entry.result.reason = reason;
    entry.result.details = details;
    if (entry.bytesTotal > 0 && outcome == BatchOutcome::Done)
        entry.bytesDone = entry.bytesTotal;
    if (entry.job) {
        // Whatever the job says from now on is not heard; it is deleted once its signal is done.
        entry.job->disconnect(this);
        entry.job.release()->deleteLater();
    }
    LOG(INFO) << "Batch " << action_->title().toStdString() << ": " << entry.result.address.toStdString() << ": "
              << outcomeText(outcome, action_->doneWord()).toStdString() << (reason.isEmpty() ? "" : ": ") << reason.toStdString();
    Q_EMIT recorderFinished(index, entry.result);
    if (running_ && !finishing_) {
        startNext();
        reportProgress();
        finishIfDone();
    }
}

void BatchRunner::watch() {
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < int(entries_.size()); ++i) {
        Entry& entry = entries_[size_t(i)];
        if (entry.state != Entry::State::Running)
            continue;
        // A device closed (its tab, or its line removed) is no longer the manager's.
        if (!devices_ || devices_->device(entry.result.address) != entry.device) {
            end(i, BatchOutcome::Failed, translated("the recorder was disconnected during the batch"));
            continue;
        }
        const double seconds = double(std::chrono::duration_cast<std::chrono::milliseconds>(action_->timeLimit()).count()) / 1000.0;
        const QString reason = translated("no result within %1 s: the recorder or its line stopped answering").arg(seconds);
        if (entry.expiring && now - entry.lastSign > kExpiryGrace) {
            end(i, BatchOutcome::Failed, reason + translated("; what the recorder holds is not known"));
        } else if (!entry.expiring && now - entry.lastSign > action_->timeLimit()) {
            // What it queued on the line could still reach the recorder: the job takes it back
            // and says what the recorder holds before it ends.
            entry.expiring = true;
            entry.lastSign = now;
            entry.job->expire(reason);
        }
    }
}

void BatchRunner::reportProgress() {
    int done = 0;
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0;
    for (const Entry& entry : entries_) {
        done += entry.state == Entry::State::Ended;
        bytesDone += entry.bytesDone;
        bytesTotal += entry.bytesTotal;
    }
    Q_EMIT progress(done, int(entries_.size()), bytesDone, bytesTotal);
}

void BatchRunner::finishIfDone() {
    if (!running_)
        return;
    for (const Entry& entry : entries_)
        if (entry.state != Entry::State::Ended)
            return;
    running_ = false;
    watchTimer_.stop();
    const QVector<BatchResult> all = results();
    LOG(INFO) << "Batch " << action_->title().toStdString() << " ended: " << summary(all, action_->doneWord()).toStdString();
    Q_EMIT finished(all);
}

QString BatchRunner::outcomeText(BatchOutcome outcome, const QString& doneWord) {
    switch (outcome) {
    case BatchOutcome::Done:
        return doneWord;
    case BatchOutcome::NoChange:
        return translated("no change");
    case BatchOutcome::Refused:
        return translated("refused");
    case BatchOutcome::Failed:
        return translated("failed");
    case BatchOutcome::Skipped:
        return translated("skipped");
    case BatchOutcome::Cancelled:
        return translated("cancelled");
    }
    return {};
}

QString BatchRunner::summary(const QVector<BatchResult>& results, const QString& doneWord) {
    QStringList parts;
    for (BatchOutcome outcome : {BatchOutcome::Done, BatchOutcome::NoChange, BatchOutcome::Refused, BatchOutcome::Failed,
                                 BatchOutcome::Skipped, BatchOutcome::Cancelled}) {
        const auto n = std::count_if(results.begin(), results.end(), [outcome](const BatchResult& r) { return r.outcome == outcome; });
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(outcomeText(outcome, doneWord));
    }
    return parts.isEmpty() ? translated("no recorders") : parts.join(QStringLiteral(", "));
}
