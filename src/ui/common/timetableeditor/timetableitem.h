#pragma once

#include "device/features/morvel8/timetable.h"

#include <QCoreApplication>
#include <QTreeWidgetItem>

// One action in the timetable list: UTC time, action name and, for starts, the frequency and the
// gains of channels 1 to 6. Items sort by time, actions at the same time in the order they were
// added.
class TimetableItem : public QTreeWidgetItem {
    Q_DECLARE_TR_FUNCTIONS(TimetableItem)

public:
    static constexpr int kItemType = 1001;
    static constexpr int kChannels = 6;
    enum Column { Time = 0, Action, Frequency, Gains, ColumnCount };

    TimetableItem(const TimetableEntry& entry, quint64 order);

    // Stops carry neither frequency nor gains; starts carry six gain codes.
    TimetableEntry entry() const { return entry_; }
    void setEntry(const TimetableEntry& entry);
    // Marks the row when the list's check found something about it.
    void setWarnings(const QStringList& warnings);

    static QString actionName(int type);
    static bool hasParameters(int type) { return type == TimetableEntry::Start || type == TimetableEntry::DailyStart; }

    bool operator<(const QTreeWidgetItem& other) const override;

private:
    void refresh();

    TimetableEntry entry_;
    quint64 order_;
    QStringList warnings_;
};
