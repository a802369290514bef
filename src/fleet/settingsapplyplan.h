#pragma once

#include "device/features/common/settingstext.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// What a settings file asks of one recorder, judged by that recorder's own fields and values: the
// keys to change, the values its fields refuse (then nothing is written to it), the keys its type
// does not have (not an error: a file made on a Morvel-8 names keys a Morvel-18 lacks), and what
// is left out because it belongs to one unit or is a masked password.
struct SettingsApplyPlan {
    QMap<QString, QVariant> changes;
    // "KEY: why", in file order.
    QStringList refused;
    QStringList notApplicable;
    QStringList leftOut;

    static SettingsApplyPlan make(const QVector<SettingsTextLine>& lines, const SettingsFieldLookup& fieldOf,
                                  const QMap<QString, QVariant>& current, bool withUnitSpecific);
};
