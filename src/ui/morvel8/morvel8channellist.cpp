#include "ui/morvel8/morvel8channellist.h"

#include "log.h"
#include "ui/common/operatorprompts.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace {

constexpr int kChannelsPerList = 6;
// A name longer than this does not fit the recorder's stream header.
constexpr int kLongestChannelName = 3;
// Shown counting from 1, stored counting from 0: "4" stands for a base_channel of 3.
const QStringList kBaseChannels = {"1", "2", "3", "4", "5", "6"};
// Written as cellText writes a divisor, because edit() finds the present choice by its text; the
// digits after the slash are the stored value.
const QStringList kFrequencyScalers = {"/2", "/5", "/10"};

} // namespace

Morvel8ChannelList::Morvel8ChannelList(QTreeWidget* tree, Kind kind, QStringList gains, SettingsFieldLookup fieldOf,
                                       std::function<OperatorPrompts&()> prompts)
    : QObject(tree), tree_(tree), kind_(kind), gains_(std::move(gains)), fieldOf_(std::move(fieldOf)), prompts_(std::move(prompts)) {
    connect(tree_, &QTreeWidget::itemChanged, this, [this] {
        if (building_)
            return;
        markChanges();
        Q_EMIT edited();
    });
}

// The channel counts from 0: channel 2 and "name" give "channel[2]/name".
QString Morvel8ChannelList::key(int channel, const char* name) { return QStringLiteral("channel[%1]/%2").arg(channel).arg(QLatin1String(name)); }

// Each entry gives a key's name, its column, whether it is a check box and whether the tick means
// the opposite of the value. Two entries may share a column: "criterium" is the text and
// "detect_events" the tick of the same cell.
std::vector<Morvel8ChannelList::Cell> Morvel8ChannelList::cells() const {
    if (kind_ == Kind::Real)
        return {{"disabled", Number, true, true}, {"name", Name, false, false},      {"k", K, false, false},
                {"gain_index", Gain, false, false}, {"type", Type, false, false},  {"offset", Offset, false, false},
                {"criterium", StaLta, false, false}, {"detect_events", StaLta, true, false}, {"inverted", Invert, true, false}};
    return {{"disabled", Number, true, true},       {"name", VName, false, false},          {"type", VType, false, false},
            {"base_channel", VBaseChannel, false, false}, {"frequency_divisor", VFrequency, false, false},
            {"offset", VOffset, false, false},      {"criterium", VStaLta, false, false},   {"detect_events", VStaLta, true, false},
            {"inverted", VInvert, true, false}};
}

// Makes the text for display only. A base channel of 0 becomes "1", a divisor of 5 becomes "/5",
// and a gain index past the end of gains_ becomes "index" and the number. Numbers in 'g' format
// keep six digits, so 0.12345678 shows as 0.123457.
QString Morvel8ChannelList::cellText(int column, const QVariant& value) const {
    if (kind_ == Kind::Real) {
        if (column == K || column == StaLta)
            return QString::number(value.toDouble(), 'g', 6);
        if (column == Gain) {
            const uint index = value.toUInt();
            return index < uint(gains_.size()) ? gains_[int(index)] : tr("index %1").arg(index);
        }
    } else {
        if (column == VStaLta)
            return QString::number(value.toDouble(), 'g', 6);
        if (column == VBaseChannel)
            return QString::number(value.toUInt() + 1);
        if (column == VFrequency)
            return QStringLiteral("/%1").arg(value.toUInt());
    }
    return value.toString();
}

void Morvel8ChannelList::setCell(QTreeWidgetItem* item, int column, const QVariant& value) {
    // The raw value is what current() reads back, so the rounding in the text never reaches the
    // settings.
    item->setData(column, Qt::UserRole, value);
    item->setText(column, cellText(column, value));
}

void Morvel8ChannelList::build(const QMap<QString, QVariant>& values) {
    building_ = true;
    tree_->clear();
    for (int row = 0; row < kChannelsPerList; ++row) {
        const int channel = firstChannel() + row;
        auto* item = new QTreeWidgetItem(tree_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setText(Number, QString::number(channel + 1));
        for (const Cell& cell : cells()) {
            // A key missing from the values gives an invalid QVariant: an empty cell, or false for
            // a check box.
            const QVariant value = values.value(key(channel, cell.name));
            // For "disabled", which is inverted, false != true ticks the box, so a tick means the
            // channel is in use. "inverted" is not flipped, and its tick means true.
            if (cell.checkState)
                item->setCheckState(cell.column, value.toBool() != cell.inverted ? Qt::Checked : Qt::Unchecked);
            else
                setCell(item, cell.column, value);
        }
    }
    for (int column = 0; column < tree_->columnCount(); ++column)
        tree_->resizeColumnToContents(column);
    // All six rows in sight: a channel scrolled out of view is easily forgotten.
    tree_->setMinimumHeight(tree_->header()->sizeHint().height() + kChannelsPerList * tree_->sizeHintForRow(0) + 2 * tree_->frameWidth() + 2);
    building_ = false;
}

void Morvel8ChannelList::show(const QMap<QString, QVariant>& values) {
    build(values);
    // The baseline is read back from the rows rather than taken from the values, so later
    // comparisons are between values that went through the same cells.
    shown_ = current();
    markChanges();
}

void Morvel8ChannelList::showAsEdits(const QMap<QString, QVariant>& values) {
    // Starts from what the rows hold now, so keys absent from the values keep their present
    // setting, unsaved edits included. Keys this list does not have are passed over.
    QMap<QString, QVariant> merged = current();
    for (auto it = values.begin(); it != values.end(); ++it)
        if (merged.contains(it.key()))
            merged.insert(it.key(), it.value());
    build(merged);
    // The baseline is untouched, so each taken-over value that differs from it turns bold. build()
    // is silent, hence the explicit signal below.
    markChanges();
    Q_EMIT edited();
}

QMap<QString, QVariant> Morvel8ChannelList::current() const {
    QMap<QString, QVariant> values;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = tree_->topLevelItem(row);
        const int channel = firstChannel() + row;
        for (const Cell& cell : cells()) {
            // Undoes the inversion made in build(): a ticked "disabled" cell gives true != true,
            // which is false.
            const QVariant value = cell.checkState ? QVariant((item->checkState(cell.column) == Qt::Checked) != cell.inverted)
                                                   : item->data(cell.column, Qt::UserRole);
            values.insert(key(channel, cell.name), value);
        }
    }
    return values;
}

QMap<QString, QVariant> Morvel8ChannelList::changes() const {
    QMap<QString, QVariant> changed;
    const QMap<QString, QVariant> now = current();
    for (auto it = now.begin(); it != now.end(); ++it) {
        const std::optional<SettingsField> field = fieldOf_(it.key());
        const QVariant before = shown_.value(it.key());
        // Compared as the text the field makes of both values, so a difference that this text does
        // not show is no change. A key without a field has no such text and is reported as changed
        // every time.
        if (!field || field->toText(it.value()) != field->toText(before))
            changed.insert(it.key(), it.value());
    }
    return changed;
}

void Morvel8ChannelList::markChanges() {
    const QMap<QString, QVariant> changed = changes();
    // Setting a font raises itemChanged, whose handler would call this method again. The flag is
    // simply cleared at the end, not restored, so this must not be called while build() is still
    // filling rows.
    building_ = true;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree_->topLevelItem(row);
        for (int column = 0; column < tree_->columnCount(); ++column) {
            bool cellChanged = false;
            // Gathered over all entries, since a column can hold two settings: either one makes
            // the cell bold.
            for (const Cell& cell : cells())
                cellChanged |= cell.column == column && changed.contains(key(firstChannel() + row, cell.name));
            QFont font = item->font(column);
            if (font.bold() != cellChanged) {
                font.setBold(cellChanged);
                item->setFont(column, font);
            }
        }
    }
    building_ = false;
}

QStringList Morvel8ChannelList::enabledNames() const {
    QStringList names;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = tree_->topLevelItem(row);
        // The tick in the number column is the inverse of "disabled", so these are the channels in
        // use, from the top row down.
        if (item->checkState(Number) == Qt::Checked)
            names << item->data(Name, Qt::UserRole).toString();
    }
    return names;
}

bool Morvel8ChannelList::fits(const QString& key, const QVariant& value) {
    // A key without a field is accepted as it is; otherwise an empty refusal means accepted, and
    // any other text completes the warning below.
    const std::optional<SettingsField> field = fieldOf_(key);
    const QString refusal = field ? field->refusal(value) : QString();
    if (refusal.isEmpty())
        return true;
    prompts_().warn(tree_, tr("Error"), tr("The value must be %1").arg(refusal));
    return false;
}

void Morvel8ChannelList::edit(QTreeWidgetItem* item, int column) {
    const int row = tree_->indexOfTopLevelItem(item);
    // The item is not a top-level row of this tree, so it stands for no channel.
    if (row < 0)
        return;
    LOG(TRACE) << "Column: " << column << "; Ch#: " << row;
    const int channel = firstChannel() + row;
    QWidget* parent = tree_;
    const bool real = kind_ == Kind::Real;
    auto value = [item](int c) { return item->data(c, Qt::UserRole); };
    // The common end of every branch below: a refused value is reported by fits() and leaves the
    // cell alone, an accepted one is stored, marked against the baseline and announced.
    auto take = [&](int c, const char* name, const QVariant& v) {
        if (!fits(key(channel, name), v))
            return;
        setCell(item, c, v);
        markChanges();
        Q_EMIT edited();
    };

    // The two kinds place these four settings in columns of their own, so the columns are looked
    // up first and the editors below serve both.
    const int nameColumn = real ? int(Name) : int(VName);
    const int typeColumn = real ? int(Type) : int(VType);
    const int offsetColumn = real ? int(Offset) : int(VOffset);
    const int staLtaColumn = real ? int(StaLta) : int(VStaLta);

    if (column == nameColumn) {
        const std::optional<QString> name = prompts_().askText(parent, tr("Enter channel name"), tr("Channel name"), value(column).toString());
        if (!name || name->isEmpty())
            return;
        // Checked ahead of take(), which adds the field's own rule. A cancelled or empty name has
        // already returned.
        if (name->size() > kLongestChannelName) {
            prompts_().warn(parent, tr("Error"), tr("Invalid channel name"));
            return;
        }
        take(column, "name", *name);
    } else if (column == typeColumn) {
        // A cancelled dialog keeps the type.
        if (const std::optional<QString> type = prompts_().askText(parent, tr("Enter channel type"), tr("Channel type"), QString()))
            take(column, "type", *type);
    } else if (column == offsetColumn) {
        if (const auto offset = prompts_().askInt(parent, tr("Enter channel offset"), tr("Offset"), value(column).toInt(), -1000000, 1000000))
            take(column, "offset", *offset);
    } else if (column == staLtaColumn) {
        if (const auto criterium = prompts_().askDouble(parent, tr("Enter channel criterium"), tr("Criterium"), value(column).toDouble(), 0, 100, 1))
            take(column, "criterium", *criterium);
    } else if (real && column == K) {
        if (const auto k = prompts_().askDouble(parent, tr("Enter channel coefficient"), tr("K"), value(column).toDouble(), 0.00000000001, 100000, 9))
            take(column, "k", *k);
    } else if (real && column == Gain) {
        // The cell may show "index 9", which is not in the list; qMax turns the -1 into the first
        // gain. What is stored is the position of the choice, not its text.
        if (const auto gain = prompts_().askItem(parent, tr("Select gain"), tr("Gain"), gains_, qMax(0, gains_.indexOf(item->text(Gain)))))
            take(column, "gain_index", uint(gains_.indexOf(*gain)));
    } else if (!real && column == VBaseChannel) {
        // The chosen number is turned back to counting from 0 before it is stored: "6" gives 5.
        if (const auto base = prompts_().askItem(parent, tr("Select base channel number"), tr("Base channel number"), kBaseChannels,
                                               qMax(0, kBaseChannels.indexOf(item->text(column)))))
            take(column, "base_channel", base->toUInt() - 1);
    } else if (!real && column == VFrequency) {
        // mid(1) drops the slash, so "/10" is stored as 10. A divisor outside the list preselects
        // "/2".
        if (const auto scaler = prompts_().askItem(parent, tr("Select frequency scaler"), tr("Frequency scaler"), kFrequencyScalers,
                                                 qMax(0, kFrequencyScalers.indexOf(item->text(column)))))
            take(column, "frequency_divisor", scaler->mid(1).toUInt());
    }
}
