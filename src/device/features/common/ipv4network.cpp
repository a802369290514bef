/*
 * Checks that an interface's stored netmask and gateway fit together. The stored words have the
 * first octet lowest, so both tests turn them round with hostOrder() before looking at bits.
 * refusal() tests the mask first, because comparing networks means little with a broken one.
 */
#include "device/features/common/ipv4network.h"

#include "device/features/common/settingsfield.h"

#include <QCoreApplication>

namespace {

// 192.168.0.1 as 0xC0A80001, where masks are runs of high bits.
uint32_t hostOrder(uint32_t stored) {
    // Reverses the four bytes: 0x0100A8C0 becomes 0xC0A80001.
    return ((stored & 0xFFu) << 24) | ((stored & 0xFF00u) << 8) | ((stored >> 8) & 0xFF00u) | (stored >> 24);
}

QString translated(const char* text) { return QCoreApplication::translate("Ipv4Network", text); }

} // namespace

namespace ipv4network {

bool isNetmask(uint32_t stored) {
    const uint32_t mask = hostOrder(stored);
    const uint32_t hosts = ~mask;
    // The host part is a run of low ones: adding one carries through all of it.
    return mask != 0 && (hosts & (hosts + 1)) == 0;
}

bool gatewayInNetwork(uint32_t address, uint32_t netmask, uint32_t gateway) {
    if (gateway == 0)
        return true;
    return (hostOrder(address) & hostOrder(netmask)) == (hostOrder(gateway) & hostOrder(netmask));
}

std::optional<Refusal> refusal(const Interface& interface, const QMap<QString, QVariant>& values) {
    const QVariant address = values.value(interface.addressKey);
    const QVariant netmask = values.value(interface.netmaskKey);
    const QVariant gateway = values.value(interface.gatewayKey);
    if (!address.isValid() || !netmask.isValid() || !gateway.isValid())
        return std::nullopt;
    const uint32_t mask = netmask.toUInt();
    if (!isNetmask(mask))
        return Refusal{interface.netmaskKey, translated("%1 must be ones followed by zeros, like 255.255.255.0 (%2 is not)")
                    .arg(interface.netmaskLabel, SettingsField::ipv4Text(mask))};
    if (!gatewayInNetwork(address.toUInt(), mask, gateway.toUInt()))
        return Refusal{interface.gatewayKey, translated("%1 must lie in the network of %2 %3 with netmask %4 (%5 does not)")
                    .arg(interface.gatewayLabel, interface.addressLabel, SettingsField::ipv4Text(address.toUInt()),
                         SettingsField::ipv4Text(mask), SettingsField::ipv4Text(gateway.toUInt()))};
    return std::nullopt;
}

} // namespace ipv4network
