#include "fleet/settingsapplyplan.h"

#include "device/features/common/ipv4network.h"
#include "device/features/common/unitspecificsettings.h"

#include <QCoreApplication>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("SettingsApplyPlan", text); }

// A password as an export without secrets writes it names no password: it would become one.
const char* const kMaskedSecret = "********";

} // namespace

SettingsApplyPlan SettingsApplyPlan::make(const QVector<SettingsTextLine>& lines, const SettingsFieldLookup& fieldOf,
                                          const QMap<QString, QVariant>& current, bool withUnitSpecific) {
    SettingsApplyPlan plan;
    QMap<QString, QVariant> after = current;
    for (const SettingsTextLine& line : lines) {
        const std::optional<SettingsField> field = fieldOf(line.key);
        if (!field || !current.contains(line.key)) {
            plan.notApplicable << line.key;
            continue;
        }
        const bool secret = isSecretSettingsKey(line.key);
        if ((secret && line.value == kMaskedSecret) || (!withUnitSpecific && isUnitSpecificSettingsKey(line.key))) {
            plan.leftOut << line.key;
            continue;
        }
        const QVariant value = field->fromText(line.value);
        if (!value.isValid()) {
            plan.refused << translated("%1: '%2' is not %3").arg(line.key, secret ? QString::fromLatin1(kMaskedSecret) : line.value, field->whatFits());
            continue;
        }
        after.insert(line.key, value);
        // Compared as the recorder holds them: 60 and 60u are one value.
        if (field->toText(value) != field->toText(current.value(line.key)))
            plan.changes.insert(line.key, value);
        else
            plan.changes.remove(line.key);
    }
    // An address, netmask or gateway that would cut the recorder off its network is refused as a
    // whole, as a save of its page refuses it.
    const ipv4network::Interface interfaces[] = {
        {"ethernet/ip", "ethernet/netmask", "ethernet/gateway", "ethernet/ip", "ethernet/netmask", "ethernet/gateway"},
        {"wifi/ip", "wifi/netmask", "wifi/gateway", "wifi/ip", "wifi/netmask", "wifi/gateway"},
    };
    for (const ipv4network::Interface& interface : interfaces) {
        if (!plan.changes.contains(interface.addressKey) && !plan.changes.contains(interface.netmaskKey) &&
            !plan.changes.contains(interface.gatewayKey))
            continue;
        if (const auto refusal = ipv4network::refusal(interface, after))
            plan.refused << QStringLiteral("%1: %2").arg(refusal->key, refusal->text);
    }
    return plan;
}
