#pragma once

#include "device/features/common/settingstext.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

class OperatorPrompts;
class QTreeWidget;
class QTreeWidgetItem;

// One of the Morvel-8 setup editor's channel lists: the real channels 0 to 5 or the virtual ones
// 6 to 11. Each cell keeps its key's exact value and shows it as text, so that a coefficient shown
// with six digits is saved with all of its digits. Rows are rebuilt from the settings each time.
class Morvel8ChannelList : public QObject {
    Q_OBJECT
public:
    enum class Kind { Real, Virtual };
    enum Column { Number = 0, Name, K, Gain, Type, Offset, StaLta, Invert };
    enum VirtualColumn { VName = 1, VType, VBaseChannel, VFrequency, VOffset, VStaLta, VInvert };

    // `prompts` gives the page's current prompts each time one is needed.
    Morvel8ChannelList(QTreeWidget* tree, Kind kind, QStringList gains, SettingsFieldLookup fieldOf,
                       std::function<OperatorPrompts&()> prompts);

    // Rebuilds the rows from `values` and takes them as unchanged.
    void show(const QMap<QString, QVariant>& values);
    // Rebuilds the rows with `values` over the current ones; they count as changes.
    void showAsEdits(const QMap<QString, QVariant>& values);
    QMap<QString, QVariant> current() const;
    QMap<QString, QVariant> changes() const;
    // Names of the checked (enabled) rows, in order.
    QStringList enabledNames() const;
    // Asks for a new value of the cell and takes it when it fits.
    void edit(QTreeWidgetItem* item, int column);

    int firstChannel() const { return kind_ == Kind::Real ? 0 : 6; }
    static QString key(int channel, const char* name);

Q_SIGNALS:
    void edited();

private:
    void build(const QMap<QString, QVariant>& values);
    void setCell(QTreeWidgetItem* item, int column, const QVariant& value);
    // Column of a key's cell and whether its value is the cell's check state.
    struct Cell {
        const char* name;
        int column;
        bool checkState;
        bool inverted;
    };
    std::vector<Cell> cells() const;
    QString cellText(int column, const QVariant& value) const;
    void markChanges();
    bool fits(const QString& key, const QVariant& value);

    QTreeWidget* const tree_;
    const Kind kind_;
    const QStringList gains_;
    const SettingsFieldLookup fieldOf_;
    const std::function<OperatorPrompts&()> prompts_;
    QMap<QString, QVariant> shown_;
    bool building_ = false;
};
