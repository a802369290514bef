/*
 * Keeps a recorder's status as named values by running exchanges as tasks on the device's line.
 * Single requests and the periodic poll both end in takeAnswer(), which checks the answer id, lets
 * the subclass's parseStatus() decode the rest and then announces the update. The map is shared
 * between the thread that decodes and those that read it, so it is touched only under statusLock_.
 * The periodic poll alternates ordinary and extended requests and remembers within its own task
 * whether the recorder knows the extended one.
 */
#include "device/features/common/genericstatusfeature.h"

#include "device/device.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "io/retrybackoff.h"
#include "io/taskfailure.h"
#include "log.h"

#include <QMutexLocker>
#include <chrono>
#include <stdexcept>

GenericStatusFeature::GenericStatusFeature(std::string implementationName) : implementationName_(std::move(implementationName)) {
    LOG(TRACE) << "GenericStatusFeature created: " << implementationName_;
}

GenericStatusFeature::~GenericStatusFeature() { LOG(TRACE) << "GenericStatusFeature destroyed: " << implementationName_; }

GenericStatusFeature::StatusMap GenericStatusFeature::status() {
    QMutexLocker locker(&statusLock_);
    return status_;
}

// Keys absent from `values` keep their last value, so what an extended answer brought stays while
// ordinary polls refresh the rest. parseStatus() runs without statusLock_ held, which lets it call
// this; the mutex is not recursive, so calling it with the lock taken would deadlock.
void GenericStatusFeature::mergeStatus(const StatusMap& values) {
    QMutexLocker locker(&statusLock_);
    for (auto it = values.begin(); it != values.end(); ++it)
        status_.insert(it.key(), it.value());
}

TaskTypeId GenericStatusFeature::changeState(int state) {
    return addTask(
        [this, state](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = MmxpPacketFactory().changeStateRequest(state);
            co_await Task::request(yield, request);
            Q_EMIT stateChanged(state);
        },
        [this](const QString& reason) { Q_EMIT stateChangeFailed(reason); });
}

void GenericStatusFeature::requestStatus() {
    addTask(
        [this](Task::YieldType& yield) -> TaskCoroutine {
            const MmxpPacket request = MmxpPacketFactory().statusRequest();
            const MmxpPacket answer = co_await Task::request(yield, request);
            // A single request asked for the ordinary status, so an extended answer is refused
            // here as a wrong id.
            takeAnswer(answer.payload(), false);
        },
        [this](const QString& reason) { Q_EMIT statusRequestFailed(reason); });
}

void GenericStatusFeature::stopPeriodicStatusUpdate() { periodic_ = false; }

void GenericStatusFeature::startPeriodicStatusUpdate(int period) {
    LOG(DEBUG) << "startPeriodicStatusUpdate";
    periodic_ = true;
    addTask([this, period](Task::YieldType& yield) -> TaskCoroutine {
        // Both live in the task, so each start counts from poll 1 again and asks anew whether the
        // recorder knows the extended status.
        int poll = 0;
        ExtendedSupport extended = ExtendedSupport::Unknown;
        PeriodicPause pause{std::chrono::milliseconds(period)};
        // The flag is looked at on waking only, so that every poll ends with its record.
        for (;;) {
            try {
                co_await Task::wait(yield, pause.next());
                if (!periodic_) {
                    LOG(DEBUG) << "Stopping periodic status requests";
                    co_return;
                }
                LOG(DEBUG) << "Requesting status";
                ++poll;
                std::optional<byte_array> answer;
                co_await pollOnce(yield, poll, extended, answer);
                if (answer) {
                    LOG(DEBUG) << "Got status, " << answer->size() << " bytes";
                    takeAnswer(*answer, true);
                }
                // Reached also when the poll brought no answer: a recorder without extended status
                // does not lengthen the pause.
                pause.succeeded();
            } catch (const std::exception& e) {
                LOG(WARNING) << "Status request error: " << e.what();
                pause.failed(e);
                Q_EMIT pollFailed(TaskFailure::reason(e));
            }
        }
    });
}

TaskCoroutine GenericStatusFeature::pollOnce(Task::YieldType& yield, int poll, ExtendedSupport& extended,
                                             std::optional<byte_array>& answer) {
    const MmxpPacketFactory factory;
    // Polls 2, 12, 22 and so on send the extended request instead of the ordinary one: for 12, (12
    // + 10 - 2) % 10 is 0.
    if (!isExtendedPoll(poll)) {
        const MmxpPacket request = factory.statusRequest();
        answer = (co_await Task::request(yield, request)).payload();
        co_return;
    }
    if (extended == ExtendedSupport::Unsupported)
        co_return;
    // A recorder without extended status stays silent or refuses; that costs one exchange, once.
    bool timeout = false, nak = false;
    MmxpPacket request = factory.extendedStatusRequest();
    MmxpPacket response;
    co_await Task::performIo(yield, &timeout, &nak, &request, &response);
    if (timeout || nak) {
        // Only the first try decides. Silence at poll 2 means poll 12 sends nothing; an answer at
        // poll 2 and silence at poll 12 still leaves poll 22 asking.
        if (extended == ExtendedSupport::Unknown)
            extended = ExtendedSupport::Unsupported;
        co_return;
    }
    extended = ExtendedSupport::Supported;
    answer = response.payload();
}

void GenericStatusFeature::takeAnswer(const byte_array& payload, bool acceptExtended) {
    const StatusAnswer answer = StatusAnswer::read(payload);
    // A status answer starts with the subcode of what it holds; the periodic poll also takes the extended one.
    if (answer.answerId != mmxp::state::kStatus && !(acceptExtended && answer.answerId == mmxp::state::kExtendedStatus))
        throw std::runtime_error("Invalid status response id");
    // Decoding comes before the signal, so that a slot calling status() finds the new values. If
    // parseStatus() throws, no update is announced.
    parseStatus(answer.container);
    Q_EMIT statusUpdated();
}
