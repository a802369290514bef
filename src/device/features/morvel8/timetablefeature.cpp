/*
 * Moves a timetable between the host and the recorder's memory area 1, each transfer as a task of
 * its own. A read joins pieces until an empty answer and only then decodes them; a write encodes
 * first, sends the pieces and closes with a commit. readTimetable() and writeTimetable() work on
 * the held timetable_, which lock_ guards, while the calls with a token carry their data in the
 * task and leave it alone. A task's outcome reaches the caller as a signal.
 */
#include "device/features/morvel8/timetablefeature.h"

#include "device/device.h"
#include "io/mmxp/mmxppacketfactory.h"
#include "log.h"

#include <QMutexLocker>
#include <algorithm>
#include <stdexcept>
#include <string>

TimetableFeature::TimetableFeature() {
    registerTimetableMetaTypes();
    LOG(TRACE) << "TimetableFeature created";
}

TimetableFeature::~TimetableFeature() { LOG(TRACE) << "TimetableFeature destroyed"; }

Timetable TimetableFeature::timetable() {
    QMutexLocker locker(&lock_);
    return timetable_;
}

void TimetableFeature::setTimetable(const Timetable& timetable) {
    QMutexLocker locker(&lock_);
    timetable_ = timetable;
}

// The recorder answers each piece with up to the asked length; an empty answer ends the area.
void TimetableFeature::readTimetable() {
    LOG(TRACE) << "readTimetable";
    addTask([this](Task::YieldType& yield) -> TaskCoroutine {
        byte_array data;
        co_await readArea(yield, data);
        Timetable timetable = deserializeTimetable(data);
        {
            // The lock covers only the replacement and is released before the signal: a slot run
            // directly from timetableUpdated() may call timetable(), which takes the same
            // non-recursive mutex.
            QMutexLocker locker(&lock_);
            timetable_ = std::move(timetable);
        }
        Q_EMIT timetableUpdated();
    }, [this](const QString& reason) { Q_EMIT timetableReadFailed(reason); });
}

void TimetableFeature::readTimetableFor(quint64 token) {
    // Heard on the caller's thread.
    static const int registered = qRegisterMetaType<Timetable>("Timetable");
    Q_UNUSED(registered);
    addTask([this, token](Task::YieldType& yield) -> TaskCoroutine {
        byte_array data;
        co_await readArea(yield, data);
        Q_EMIT timetableReadFor(token, deserializeTimetable(data));
    }, [this, token](const QString& reason) { Q_EMIT timetableReadForFailed(token, reason); });
}

TaskCoroutine TimetableFeature::readArea(Task::YieldType& yield, byte_array& data) {
    const MmxpPacketFactory factory;
    const int area = mmxp::settings::kTimetableArea;
    for (;;) {
        // The next offset is the number of bytes held so far, so a short piece moves it by its
        // real length. An area of 600 bytes is asked at 0, 256 and 512, then at 600, where the
        // empty answer ends it.
        const int offset = static_cast<int>(data.size());
        LOG(DEBUG) << "Area request: " << area << "/" << offset << "/" << kPieceLength;
        const MmxpPacket request = factory.readAreaRequest(area, offset, kPieceLength);
        const MmxpPacket answer = co_await Task::request(yield, request);
        const byte_array& piece = answer.payload();
        if (piece.empty())
            co_return;
        data.insert(data.end(), piece.begin(), piece.end());
        // An area of exactly 1048576 bytes still passes. The bound also keeps the size within the
        // int used for the offset.
        if (data.size() > kLargestArea)
            throw std::runtime_error("Timetable area larger than " + std::to_string(kLargestArea) + " bytes");
    }
}

// Pieces first, then the commit that makes the recorder take them; an empty timetable still
// travels as one empty piece.
void TimetableFeature::writeTimetable() {
    LOG(TRACE) << "writeTimetable";
    addTask([this](Task::YieldType& yield) -> TaskCoroutine {
        byte_array data;
        {
            // Encoded when the task runs, so a setTimetable() made before that still goes out. The
            // lock is gone before the first wait on the line.
            QMutexLocker locker(&lock_);
            data = serializeTimetable(timetable_);
        }
        co_await writeArea(yield, data);
        Q_EMIT timetableUploaded();
    }, [this](const QString& reason) { Q_EMIT timetableUploadFailed(reason); });
}

TaskTypeId TimetableFeature::writeTimetableFor(const Timetable& timetable, quint64 token) {
    LOG(TRACE) << "writeTimetableFor";
    // Encoded at the call: later changes to the caller's timetable do not reach this task.
    return addTask([this, data = serializeTimetable(timetable), token](Task::YieldType& yield) -> TaskCoroutine {
        co_await writeArea(yield, data);
        Q_EMIT timetableWrittenFor(token);
    }, [this, token](const QString& reason) { Q_EMIT timetableWriteForFailed(token, reason); });
}

TaskCoroutine TimetableFeature::writeArea(Task::YieldType& yield, const byte_array& data) {
    const MmxpPacketFactory factory;
    const int area = mmxp::settings::kTimetableArea;
    size_t offset = 0;
    do {
        // The last piece is cut to what is left: 600 bytes go as 256, 256 and 88.
        const size_t end = std::min(data.size(), offset + kPieceLength);
        const byte_array piece(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(end));
        const MmxpPacket request = factory.writeAreaRequest(area, static_cast<int>(offset), piece);
        co_await Task::request(yield, request);
        offset = end;
    } while (offset < data.size());
    // Carries the whole length, 600 for the pieces above.
    const MmxpPacket commit = factory.commitAreaRequest(area, static_cast<int>(data.size()));
    co_await Task::request(yield, commit);
}
