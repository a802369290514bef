#pragma once

#include "device/features/common/settingstext.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// Which recorders a settings file was read from, as its first comment lines say
// ("# family: Morvel-8", "# type: 202"). Files written before they said so name none.
struct SettingsOrigin {
    QString family;
    quint32 type = 0;

    bool known() const { return !family.isEmpty(); }
};

// "Morvel-8" (the Morvel-8L too: one settings block), "Morvel-18", or empty for a type we do not know.
QString settingsFamilyOf(quint32 type);
// The comment lines that name the family and type, for the head of an exported file.
QString settingsOriginText(quint32 type);
SettingsOrigin settingsOriginOf(const QString& text);

// What a settings file asks of one recorder, judged by that recorder's own fields and values. The
// import's review lists it, and Save, the fleet's batch and `morvelctl` write exactly its changes:
// every key the file names and this recorder has, whose value fits its field and differs from what
// the recorder holds (compared as the recorder holds them: 60 and 60u are one value). Keys the
// recorder's type lacks are not applicable (not an error), a value its field refuses refuses the
// whole plan, and what belongs to one unit (isUnitSpecificSettingsKey) is marked so that callers
// leave it out unless asked. A file read from recorders of another family is refused whole: its
// keys may have the same names and mean other things.
class SettingsChangePlan {
public:
    struct Change {
        QString key;
        // As the field shows them; passwords hidden.
        QString currentText;
        QString importedText;
        QVariant current;
        QVariant imported;
        bool unitSpecific = false;
    };

    SettingsChangePlan() = default;
    // `recorderType` 0 takes the file whatever its origin (a recorder not identified yet).
    static SettingsChangePlan make(const QVector<SettingsTextLine>& lines, const SettingsOrigin& origin, quint32 recorderType,
                                   const SettingsFieldLookup& fieldOf, const QMap<QString, QVariant>& current);

    // In key order.
    const QVector<Change>& changes() const { return changes_; }
    int count(bool withUnitSpecific) const;
    // What is written: the keys and the values to write.
    QMap<QString, QVariant> values(bool withUnitSpecific) const;
    // "key: now -> then" per change written, passwords hidden; for previews and results.
    QStringList changeLines(bool withUnitSpecific) const;

    // The reason nothing may be written (another family), or empty.
    const QString& foreign() const { return foreign_; }
    // "KEY: why", in file order, then the network's; when any is there nothing is written.
    QStringList refused(bool withUnitSpecific) const;
    const QStringList& notApplicable() const { return notApplicable_; }
    // Masked passwords, and the keys of one unit unless they are taken.
    QStringList leftOut(bool withUnitSpecific) const;

private:
    QVector<Change> changes_;
    QString foreign_;
    QStringList refused_;
    QStringList networkRefused_;
    QStringList networkRefusedWithUnitSpecific_;
    QStringList notApplicable_;
    QStringList masked_;
};
