#pragma once

#include "device/features/common/settingschangeplan.h"
#include "device/features/common/settingstext.h"

#include <QMap>
#include <QString>
#include <QVariant>
#include <optional>

class OperatorPrompts;
class QWidget;

// Writes `values` as KEY=VALUE lines to a file the operator picks, passwords only when the operator
// asks for them, under a head naming the recorder's family and `type`. The file is complete or not
// there at all.
void exportSettingsFile(QWidget* parent, OperatorPrompts& prompts, const QMap<QString, QVariant>& values,
                        const SettingsFieldLookup& fieldOf, quint32 type);
struct ImportedSettings {
    QString path;
    QVector<SettingsTextLine> lines;
    SettingsOrigin origin;
};
// The values of a settings file the operator picks; none when cancelled or when any line does not
// fit this recorder (the operator is told which).
std::optional<ImportedSettings> importSettingsFile(QWidget* parent, OperatorPrompts& prompts, const SettingsFieldLookup& fieldOf);

// "Settings *" on the page's tab while it has unsaved changes.
void showUnsavedInTabTitle(QWidget* page, const QString& title, bool unsaved);
