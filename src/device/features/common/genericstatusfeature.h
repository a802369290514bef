#pragma once

#include "common/bytes.h"
#include "device/feature.h"
#include "io/task.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <atomic>
#include <optional>
#include <string>

// A recorder's status as a map of named values, kept up to date by single requests or a periodic
// poll on the device's reactor. Subclasses decode the recorder's status answer into the map.
class GenericStatusFeature : public Feature {
    Q_OBJECT
public:
    using StatusMap = QMap<QString, QVariant>;

    // Every tenth poll, starting with the second, asks for the extended status.
    static constexpr int kExtendedPollInterval = 10;
    static constexpr int kFirstExtendedPoll = 2;

    explicit GenericStatusFeature(std::string implementationName);
    ~GenericStatusFeature() override;

    std::string name() override { return "status"; }
    std::string implementationName() override { return implementationName_; }

    // True for the polls (counted from 1) that ask for the extended status.
    static bool isExtendedPoll(int poll) { return (poll + kExtendedPollInterval - kFirstExtendedPoll) % kExtendedPollInterval == 0; }

public Q_SLOTS:
    // Switches the recorder's operating state; the answer is not read. stateChanged() follows once
    // the recorder answered, or stateChangeFailed().
    // Returns the task on the line, which cancelTask() takes off.
    virtual TaskTypeId changeState(int state);
    // One status exchange; statusUpdated() follows when it succeeds, statusRequestFailed() when not.
    virtual void requestStatus();
    // A copy of the latest values of every status key received so far.
    virtual StatusMap status();
    // Polls every `period` milliseconds until stopPeriodicStatusUpdate(); failures are logged and
    // the poll goes on.
    virtual void startPeriodicStatusUpdate(int period);
    // A running poll ends at its next wake-up.
    virtual void stopPeriodicStatusUpdate();
    // Decodes the container of a status answer (after its answer id) into the map.
    virtual void parseStatus(const byte_array& data) = 0;

Q_SIGNALS:
    void statusUpdated();
    void stateChanged(int state);
    // Why the switch or the single request did not complete (TaskFailure's words).
    void stateChangeFailed(QString reason);
    void statusRequestFailed(QString reason);
    // A poll of the periodic update failed; the poll goes on.
    void pollFailed(QString reason);

protected:
    // Inserts or replaces the keys in one step, so that status() never sees half an answer.
    void mergeStatus(const StatusMap& values);

private:
    enum class ExtendedSupport { Unknown, Supported, Unsupported };

    // One poll's exchange: the answer's payload, or none when this poll sends nothing or the
    // extended request fails.
    TaskCoroutine pollOnce(Task::YieldType& yield, int poll, ExtendedSupport& extended, std::optional<byte_array>& answer);
    // Checks the answer id and decodes the rest; throws "Invalid status response id".
    void takeAnswer(const byte_array& payload, bool acceptExtended);

    const std::string implementationName_;
    mutable QMutex statusLock_;
    StatusMap status_;
    std::atomic<bool> periodic_{false};
};
