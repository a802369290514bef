#pragma once

#include "device/featurefactory.h"
#include "device/features/morvel8/timetable.h"
#include "io/task.h"

#include <QMutex>

// The timetable kept in a Morvel-8 recorder's memory area 1, read and written on request of the
// timetable editor.
class TimetableFeature : public Feature {
    Q_OBJECT
public:
    // The recorder's timetable travels in pieces of this length.
    static constexpr int kPieceLength = 256;
    // No real area comes near this; a recorder that never sends the empty end piece would
    // otherwise fill the memory.
    static constexpr size_t kLargestArea = 1024 * 1024;

    TimetableFeature();
    ~TimetableFeature() override;

    std::string name() override { return "timetable"; }
    std::string implementationName() override { return "morvel8-timetable"; }

    byte_array serializeTimetable(const Timetable& timetable) const { return ::serializeTimetable(timetable); }
    Timetable deserializeTimetable(const byte_array& data) const { return ::deserializeTimetable(data); }

public Q_SLOTS:
    // Reads area 1 up to an empty answer; timetableUpdated() follows, or timetableReadFailed(). An
    // area larger than kLargestArea ends the read with an error.
    virtual void readTimetable();
    // Writes the held timetable to area 1 and commits its length; timetableUploaded() follows, or
    // timetableUploadFailed(), after which the recorder keeps its old timetable (no commit went out).
    virtual void writeTimetable();
    // Writes `timetable` for a caller other than the editor (a batch over many recorders), told
    // apart by `token`: the held timetable stays the editor's, and only timetableWrittenFor() or
    // timetableWriteForFailed() follow.
    // Returns the task on the line, which cancelTask() takes off.
    TaskTypeId writeTimetableFor(const Timetable& timetable, quint64 token);
    // Reads area 1 for such a caller: only timetableReadFor() or timetableReadForFailed() follow.
    void readTimetableFor(quint64 token);
    Timetable timetable();
    void setTimetable(const Timetable& timetable);

Q_SIGNALS:
    void timetableUpdated();
    void timetableUploaded();
    // Why the read or the upload did not complete (TaskFailure's words).
    void timetableReadFailed(QString reason);
    void timetableUploadFailed(QString reason);
    void timetableWrittenFor(quint64 token);
    void timetableWriteForFailed(quint64 token, QString reason);
    void timetableReadFor(quint64 token, Timetable timetable);
    void timetableReadForFailed(quint64 token, QString reason);

private:
    TaskCoroutine writeArea(Task::YieldType& yield, const byte_array& data);
    TaskCoroutine readArea(Task::YieldType& yield, byte_array& data);

    QMutex lock_;
    Timetable timetable_;
};

class TimetableFeatureFactory : public SimpleFeatureFactory<TimetableFeature> {
public:
    TimetableFeatureFactory() : SimpleFeatureFactory(kDefaultFeatureId, {120, 202, 203, 204}) {}
};
