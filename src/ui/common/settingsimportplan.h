#pragma once

#include "device/features/common/settingstext.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVector>

// What importing a settings file would change on a recorder: every imported value that differs
// from what the page shows, in key order, with the values as the operator reads them. Values that
// belong to one unit (isUnitSpecificSettingsKey) are set apart and applied only when asked.
class SettingsImportPlan {
public:
    struct Change {
        QString key;
        // As the field shows them; passwords hidden.
        QString currentText;
        QString importedText;
        QVariant imported;
        bool unitSpecific = false;
    };

    SettingsImportPlan(const QMap<QString, QVariant>& current, const QMap<QString, QVariant>& imported, const SettingsFieldLookup& fieldOf);

    const QVector<Change>& changes() const { return changes_; }
    int count(bool withUnitSpecific) const;
    // The values to show as edits.
    QMap<QString, QVariant> values(bool withUnitSpecific) const;

private:
    QVector<Change> changes_;
};
