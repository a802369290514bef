#pragma once

#include "fleet/batchjob.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <memory>
#include <vector>

class DeviceManager;

// Runs one action over a list of recorders, all at once or as many at a time as the action
// allows, and gives every recorder a result whatever happens to it: its job ends it, or the
// runner does when the job goes quiet for longer than the action's time limit, when the device
// manager no longer holds its device, or when the batch is cancelled before its turn. Recorders
// that are not connected are skipped. Lives on the GUI thread.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    // How often the runner looks for devices that went away and jobs that went quiet.
    static constexpr std::chrono::milliseconds kWatchInterval{250};
    // How long a job past its time limit has to take back its work and read back; its own
    // exchanges time out well before.
    static constexpr std::chrono::seconds kExpiryGrace{30};

    BatchRunner(std::shared_ptr<DeviceManager> devices, std::shared_ptr<BatchAction> action, QObject* parent = nullptr);
    ~BatchRunner() override;

    const BatchAction& action() const { return *action_; }

    // Starts the batch over these addresses (duplicates taken once); results come as they end.
    void start(const QStringList& addresses);
    // Recorders not yet started end as cancelled; running ones are asked to stop.
    void cancel();
    bool running() const { return running_; }
    bool cancelled() const { return cancelled_; }
    // The batch has not ended on this recorder yet (waiting for its turn, or under way).
    bool underWay(const QString& address) const;
    // Results so far, in the order of the addresses.
    QVector<BatchResult> results() const;

    // "14 changed, 2 refused, 1 failed"; parts that count nothing are left out.
    static QString summary(const QVector<BatchResult>& results, const QString& doneWord);
    // The word the dialog shows for an outcome.
    static QString outcomeText(BatchOutcome outcome, const QString& doneWord);

Q_SIGNALS:
    // Recorders ended of all; bytes transferred of all known so far (0 of 0 when none apply).
    void progress(int done, int total, qint64 bytesDone, qint64 bytesTotal);
    void recorderStarted(int index, QString address);
    void recorderFinished(int index, BatchResult result);
    void finished(QVector<BatchResult> results);

private:
    struct Entry {
        BatchResult result;
        Device::Ptr device;
        std::unique_ptr<RecorderJob> job;
        enum class State { Waiting, Running, Ended } state = State::Waiting;
        std::chrono::steady_clock::time_point lastSign;
        // Past its time limit and asked to take back what it queued and read back.
        bool expiring = false;
        qint64 bytesDone = 0;
        qint64 bytesTotal = 0;
    };

    void startNext();
    void startEntry(int index);
    void end(int index, BatchOutcome outcome, const QString& reason, const QStringList& details = {});
    void watch();
    void reportProgress();
    void finishIfDone();

    const std::shared_ptr<DeviceManager> devices_;
    const std::shared_ptr<BatchAction> action_;
    std::vector<Entry> entries_;
    QTimer watchTimer_;
    bool running_ = false;
    bool cancelled_ = false;
    bool finishing_ = false;
};
