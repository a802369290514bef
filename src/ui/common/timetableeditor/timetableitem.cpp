/*
 * Holds one normalised timetable entry as a tree row and redraws its texts, tooltip and icon
 * whenever the entry or its warnings change. The order number given at construction settles ties
 * in sorting and survives later edits.
 */
#include "ui/common/timetableeditor/timetableitem.h"

#include <QApplication>
#include <QStyle>

TimetableItem::TimetableItem(const TimetableEntry& entry, quint64 order) : QTreeWidgetItem(kItemType), order_(order) { setEntry(entry); }

// Brings the entry to one form, so that equal actions compare equal: a stop given 100 Hz keeps 0
// and no gains, and a start with four gains gets two zeros added.
void TimetableItem::setEntry(const TimetableEntry& entry) {
    entry_.time = entry.time.toUTC();
    entry_.type = entry.type;
    entry_.frequency = hasParameters(entry.type) ? entry.frequency : 0;
    entry_.gains.clear();
    if (hasParameters(entry.type))
        for (int channel = 0; channel < kChannels; ++channel)
            entry_.gains.append(entry.gains.value(channel, 0));
    refresh();
}

void TimetableItem::setWarnings(const QStringList& warnings) {
    warnings_ = warnings;
    refresh();
}

QString TimetableItem::actionName(int type) {
    switch (type) {
    case TimetableEntry::Start: return tr("Start");
    case TimetableEntry::Stop: return tr("Stop");
    case TimetableEntry::DailyStart: return tr("Daily start");
    case TimetableEntry::DailyStop: return tr("Daily stop");
    default: return tr("Unknown");
    }
}

bool TimetableItem::operator<(const QTreeWidgetItem& other) const {
    // The type number shows that the other row is a TimetableItem, which the cast below relies on.
    if (other.type() != kItemType)
        return QTreeWidgetItem::operator<(other);
    const auto& item = static_cast<const TimetableItem&>(other);
    if (entry_.time != item.entry_.time)
        return entry_.time < item.entry_.time;
    // Falling back to the order number gives actions at the same time a fixed sequence across
    // repeated sorts.
    return order_ < item.order_;
}

void TimetableItem::refresh() {
    setText(Time, entry_.time.toString("yyyy-MM-dd hh:mm:ss"));
    setText(Action, actionName(entry_.type));
    QStringList gains;
    // Entries hold gain codes, and the list shows the gains: code 3 is shown as 8.
    for (int code : entry_.gains)
        gains << QString::number(1 << code);
    setText(Frequency, hasParameters(entry_.type) ? tr("%1 Hz").arg(entry_.frequency) : QString());
    setText(Gains, gains.join(QStringLiteral(", ")));
    QStringList tip;
    if (hasParameters(entry_.type))
        tip << tr("Gains of channels 1 to 6: %1").arg(gains.join(", "));
    tip << warnings_;
    for (int column = 0; column < ColumnCount; ++column)
        setToolTip(column, tip.join('\n'));
    setIcon(0, warnings_.isEmpty() ? QIcon() : QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
}
