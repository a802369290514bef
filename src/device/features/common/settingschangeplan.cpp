/*
 * Works out what importing a settings file would change on a recorder, without writing anything.
 * The head of the file tells which family it came from, and make() stops at once when that does
 * not match the recorder. Otherwise each line is checked against the recorder's fields, the
 * remaining values are compared with the current ones, and the resulting network settings are
 * tested. The accessors then answer for two ways of applying the file, with or without the unit's
 * own keys, so a caller should pass the same flag to all of them.
 */
#include "device/features/common/settingschangeplan.h"

#include "device/features/common/ipv4network.h"
#include "device/features/common/unitspecificsettings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("SettingsChangePlan", text); }

// A password as an export without secrets writes it names no password: it would become one.
const char* const kMaskedSecret = "********";

// Text for the operator. A missing value is told as such even for a password; a password that
// exists appears only as the mask.
QString shown(const QString& key, const QVariant& value, const std::optional<SettingsField>& field) {
    if (!value.isValid())
        return translated("(none)");
    if (isSecretSettingsKey(key))
        return QString::fromLatin1(kMaskedSecret);
    return field ? field->toText(value) : value.toString();
}

QString described(const SettingsOrigin& origin) {
    return origin.type != 0 ? translated("a %1 (type %2)").arg(origin.family).arg(origin.type) : translated("a %1").arg(origin.family);
}

} // namespace

// An unlisted type gives an empty string, which settingsOriginText() turns into no header and
// make() into a recorder described by its type number.
QString settingsFamilyOf(quint32 type) {
    switch (type) {
    case 202:
    case 203:
    case 204:
    case 210: return QStringLiteral("Morvel-8");
    case 18: return QStringLiteral("Morvel-18");
    default: return {};
    }
}

QString settingsOriginText(quint32 type) {
    const QString family = settingsFamilyOf(type);
    if (family.isEmpty())
        return {};
    // Written in the form settingsOriginOf() reads back: type 203 gives the lines "# family:
    // Morvel-8" and "# type: 203".
    return QStringLiteral("# family: %1\n# type: %2\n").arg(family).arg(type);
}

SettingsOrigin settingsOriginOf(const QString& text) {
    SettingsOrigin origin;
    static const QRegularExpression kLine(QStringLiteral("^#\\s*(family|type)\\s*:\\s*(\\S.*?)\\s*$"));
    for (const QStringRef& line : text.splitRef('\n')) {
        const QString trimmed = line.trimmed().toString();
        if (trimmed.isEmpty())
            continue;
        // Only the head of the file: a comment further down says nothing of where it came from.
        if (!trimmed.startsWith('#'))
            break;
        const QRegularExpressionMatch match = kLine.match(trimmed);
        if (!match.hasMatch())
            continue;
        if (match.captured(1) == QLatin1String("family"))
            origin.family = match.captured(2);
        else
            origin.type = match.captured(2).toUInt();
    }
    return origin;
}

SettingsChangePlan SettingsChangePlan::make(const QVector<SettingsTextLine>& lines, const SettingsOrigin& origin, quint32 recorderType,
                                            const SettingsFieldLookup& fieldOf, const QMap<QString, QVariant>& current) {
    SettingsChangePlan plan;
    // Families are compared, not types: a file from type 202 fits a type 210 recorder, one from
    // type 18 does not. A recorder type of 0 skips the check. A foreign file gives a plan without
    // changes.
    if (origin.known() && recorderType != 0 && origin.family != settingsFamilyOf(recorderType)) {
        const QString family = settingsFamilyOf(recorderType);
        plan.foreign_ = translated("the file was read from %1; this recorder is %2")
                            .arg(described(origin), family.isEmpty() ? translated("of type %1").arg(recorderType) : translated("a %1").arg(family));
        return plan;
    }
    QMap<QString, QVariant> wanted;
    for (const SettingsTextLine& line : lines) {
        const std::optional<SettingsField> field = fieldOf(line.key);
        // A key needs both a field that can be set and a current value; without the latter there
        // would be nothing to compare with.
        if (!field || !current.contains(line.key)) {
            if (!plan.notApplicable_.contains(line.key))
                plan.notApplicable_ << line.key;
            continue;
        }
        const bool secret = isSecretSettingsKey(line.key);
        if (secret && line.value == QLatin1String(kMaskedSecret)) {
            if (!plan.masked_.contains(line.key))
                plan.masked_ << line.key;
            // The last line wins here too: a mask after a real password for the same key withdraws
            // that password.
            wanted.remove(line.key);
            continue;
        }
        const QVariant value = field->fromText(line.value);
        if (!value.isValid()) {
            // The refusal is shown to the operator, so a password that does not fit is masked in
            // it as well.
            plan.refused_ << translated("%1: '%2' is not %3").arg(line.key, secret ? QString::fromLatin1(kMaskedSecret) : line.value, field->whatFits());
            continue;
        }
        // The last line of a key wins, as the file is read.
        wanted.insert(line.key, value);
    }
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const std::optional<SettingsField> field = fieldOf(it.key());
        const QVariant now = current.value(it.key());
        // Compared as the field's text, so that two variants of different types that read the same
        // do not count as a change.
        if (field->toText(now) == field->toText(it.value()))
            continue;
        // With the mask on both sides a changed password would look like no change.
        const QString importedText = isSecretSettingsKey(it.key()) ? translated("another password") : shown(it.key(), it.value(), field);
        plan.changes_.append({it.key(), shown(it.key(), now, field), importedText, now, it.value(), isUnitSpecificSettingsKey(it.key())});
    }
    // An address, netmask or gateway that would cut the recorder off its network is refused as a
    // whole, as a save of its page refuses it. Without the unit's own keys fewer are written, so
    // the check is made for both ways of applying the file.
    for (const bool withUnitSpecific : {false, true}) {
        QMap<QString, QVariant> after = current;
        QStringList touched;
        for (const Change& change : plan.changes_)
            if (withUnitSpecific || !change.unitSpecific) {
                after.insert(change.key, change.imported);
                touched << change.key;
            }
        // The keys serve as labels too, since the operator of an import sees a file's keys and not
        // a page's fields.
        const ipv4network::Interface interfaces[] = {
            {"ethernet/ip", "ethernet/netmask", "ethernet/gateway", "ethernet/ip", "ethernet/netmask", "ethernet/gateway"},
            {"wifi/ip", "wifi/netmask", "wifi/gateway", "wifi/ip", "wifi/netmask", "wifi/gateway"},
        };
        QStringList& refused = withUnitSpecific ? plan.networkRefusedWithUnitSpecific_ : plan.networkRefused_;
        for (const ipv4network::Interface& interface : interfaces) {
            // An interface the file does not change is not judged, so values already on the
            // recorder cannot block an unrelated import.
            if (!touched.contains(interface.addressKey) && !touched.contains(interface.netmaskKey) && !touched.contains(interface.gatewayKey))
                continue;
            if (const auto refusal = ipv4network::refusal(interface, after))
                refused << QStringLiteral("%1: %2").arg(refusal->key, refusal->text);
        }
    }
    return plan;
}

int SettingsChangePlan::count(bool withUnitSpecific) const {
    int n = 0;
    for (const Change& change : changes_)
        n += withUnitSpecific || !change.unitSpecific;
    return n;
}

// A network refusal does not take its changes out of this map; refused() has to be asked before
// the values are written.
QMap<QString, QVariant> SettingsChangePlan::values(bool withUnitSpecific) const {
    QMap<QString, QVariant> values;
    for (const Change& change : changes_)
        if (withUnitSpecific || !change.unitSpecific)
            values.insert(change.key, change.imported);
    return values;
}

QStringList SettingsChangePlan::changeLines(bool withUnitSpecific) const {
    QStringList lines;
    // Uses the texts prepared by make(), in which passwords are already hidden; the raw values
    // must not be printed here.
    for (const Change& change : changes_)
        if (withUnitSpecific || !change.unitSpecific)
            lines << QStringLiteral("%1: %2 -> %3").arg(change.key, change.currentText, change.importedText);
    return lines;
}

QStringList SettingsChangePlan::leftOut(bool withUnitSpecific) const {
    // Masked passwords are left out either way, the unit's own keys only when they are not
    // applied.
    QStringList keys = masked_;
    if (!withUnitSpecific)
        for (const Change& change : changes_)
            if (change.unitSpecific)
                keys << change.key;
    return keys;
}

QStringList SettingsChangePlan::refused(bool withUnitSpecific) const {
    // Lines whose value did not fit are refused in both cases; the network check has its own
    // result for each.
    return refused_ + (withUnitSpecific ? networkRefusedWithUnitSpecific_ : networkRefused_);
}
