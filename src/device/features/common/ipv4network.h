#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// An IPv4 interface's address, netmask and gateway as the settings keep them (first octet in the
// lowest byte, SettingsField::Kind::Ipv4). A recorder given a netmask with holes or a gateway
// outside its network is unreachable in the field, so such values are refused before a save.
namespace ipv4network {

// Ones followed by zeros: 255.255.255.0 is one, 255.0.255.0 and 0.0.0.0 are not.
bool isNetmask(uint32_t stored);
// The gateway lies in the address's network; 0.0.0.0 stands for no gateway and fits any.
bool gatewayInNetwork(uint32_t address, uint32_t netmask, uint32_t gateway);

// The keys of one interface and the names the page gives them, for refusals that name the field.
struct Interface {
    QString addressKey, netmaskKey, gatewayKey;
    QString addressLabel, netmaskLabel, gatewayLabel;
};

struct Refusal {
    QString key;
    QString text;
};

// The refused field of `interface` among `values`, if any: the netmask first, then the gateway.
// None when they fit or when the values do not hold all three keys.
std::optional<Refusal> refusal(const Interface& interface, const QMap<QString, QVariant>& values);

} // namespace ipv4network
