/*
 * Walks the imported values and keeps a Change for each one that differs from the current value
 * once both are written as the field's text. Masked passwords and equal values are dropped in the
 * constructor, so count() and values() only have to filter by unitSpecific. The texts are for
 * display alone; what gets applied is the untouched imported value.
 */
#include "ui/common/settingsimportplan.h"

#include "device/features/common/unitspecificsettings.h"

#include <QCoreApplication>

namespace {

// Serves both ways: to hide a password on display and to recognise a masked one in an imported
// file.
const char* const kMaskedSecret = "********";

// The class is no QObject and has no tr() of its own, so the context is named here.
QString translated(const char* text) { return QCoreApplication::translate("SettingsImportPlan", text); }

QString shown(const QString& key, const QVariant& value, const std::optional<SettingsField>& field) {
    // Tested before the password case, so that a password that is not set reads as "(none)" and
    // not as a mask.
    if (!value.isValid())
        return translated("(none)");
    if (isSecretSettingsKey(key))
        return QString::fromLatin1(kMaskedSecret);
    return field ? field->toText(value) : value.toString();
}

bool same(const QVariant& a, const QVariant& b, const std::optional<SettingsField>& field) {
    if (a.isValid() != b.isValid())
        return false;
    // Compared as the recorder would hold them: 60 and 60u are one value.
    return field ? field->toText(a) == field->toText(b) : a == b;
}

} // namespace

SettingsImportPlan::SettingsImportPlan(const QMap<QString, QVariant>& current, const QMap<QString, QVariant>& imported,
                                       const SettingsFieldLookup& fieldOf) {
    for (auto it = imported.begin(); it != imported.end(); ++it) {
        // A password as `morvelctl settings get` masks it names no password: it would become one.
        if (isSecretSettingsKey(it.key()) && it.value().toString() == kMaskedSecret)
            continue;
        const std::optional<SettingsField> field = fieldOf(it.key());
        // A key the page has no value for gives an invalid value, so an import that has one is
        // listed as a change from "(none)".
        const QVariant now = current.value(it.key());
        if (same(now, it.value(), field))
            continue;
        // Both sides masked would look like no change at all.
        const QString importedText = isSecretSettingsKey(it.key()) ? translated("another password") : shown(it.key(), it.value(), field);
        changes_.append({it.key(), shown(it.key(), now, field), importedText, it.value(), isUnitSpecificSettingsKey(it.key())});
    }
}

// With 5 changes, 2 of them unit-specific, this gives 5 when they are included and 3 when not.
int SettingsImportPlan::count(bool withUnitSpecific) const {
    int n = 0;
    for (const Change& change : changes_)
        n += withUnitSpecific || !change.unitSpecific;
    return n;
}

QMap<QString, QVariant> SettingsImportPlan::values(bool withUnitSpecific) const {
    QMap<QString, QVariant> values;
    for (const Change& change : changes_)
        if (withUnitSpecific || !change.unitSpecific)
            values.insert(change.key, change.imported);
    return values;
}
