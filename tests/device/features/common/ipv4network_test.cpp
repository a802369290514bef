/*
 * Checks the rules that network settings must meet before they go to a recorder, and which
 * settings belong to one unit alone. Dotted addresses are turned into stored integers by the
 * settings parser, so the checks see the same form as real settings. The mask and gateway
 * predicates are tested on their own first, then the refusal that combines them into a key and a
 * message.
 */
#include "device/features/common/ipv4network.h"
#include "device/features/common/settingsfield.h"
#include "device/features/common/unitspecificsettings.h"

#include <gtest/gtest.h>

namespace {

// The streamed text names the address in the failure. A failed parse does not stop the test;
// whatever is in the variable is returned.
uint32_t address(const char* text) {
    uint32_t stored = 0;
    EXPECT_TRUE(SettingsField::parseIpv4(text, stored)) << text;
    return stored;
}

} // namespace

TEST(Ipv4Network, NetmasksAreOnesFollowedByZeros) {
    // The last octet with ones decides the close cases: 254 is 11111110 and passes, while 253 is
    // 11111101, with a zero before its last one. A mask with no ones at all is refused, one with
    // no zeros is accepted.
    const struct {
        const char* mask;
        bool valid;
    } cases[] = {{"255.255.255.0", true},   {"255.255.255.255", true}, {"128.0.0.0", true},   {"255.255.254.0", true},
                 {"255.0.255.0", false},    {"0.0.0.0", false},        {"0.255.255.255", false}, {"255.255.255.1", false},
                 {"255.255.253.0", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ipv4network::isNetmask(address(c.mask)), c.valid) << c.mask;
}

TEST(Ipv4Network, GatewayLiesInTheAddresssNetwork) {
    const struct {
        const char* address;
        const char* mask;
        const char* gateway;
        bool inside;
    } cases[] = {
        {"192.168.0.100", "255.255.255.0", "192.168.0.1", true},   {"192.168.0.100", "255.255.255.0", "192.168.1.1", false},
        {"192.168.0.200", "255.255.255.128", "192.168.0.1", false}, {"10.1.2.3", "255.0.0.0", "10.200.0.1", true},
        {"192.168.0.100", "255.255.255.0", "0.0.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipv4network::gatewayInNetwork(address(c.address), address(c.mask), address(c.gateway)), c.inside) << c.gateway;
}

TEST(Ipv4Network, RefusalNamesTheFieldToFix) {
    // The first three strings are the keys looked up in the values and returned in a refusal; the
    // last three are the labels its text uses.
    const ipv4network::Interface interface{"ip", "mask", "gw", "IP address", "Netmask", "Gateway IP"};
    const auto refusal = [&](const char* ip, const char* mask, const char* gw) {
        return ipv4network::refusal(interface, {{"ip", address(ip)}, {"mask", address(mask)}, {"gw", address(gw)}});
    };
    EXPECT_FALSE(refusal("192.168.0.100", "255.255.255.0", "192.168.0.1"));
    // A bad netmask is named first: the gateway cannot be judged against it.
    const auto badMask = refusal("192.168.0.100", "255.0.255.0", "10.0.0.1");
    ASSERT_TRUE(badMask);
    EXPECT_EQ(badMask->key, "mask");
    EXPECT_EQ(badMask->text, "Netmask must be ones followed by zeros, like 255.255.255.0 (255.0.255.0 is not)");
    const auto outside = refusal("192.168.0.100", "255.255.255.0", "10.0.0.1");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->key, "gw");
    EXPECT_EQ(outside->text, "Gateway IP must lie in the network of IP address 192.168.0.100 with netmask 255.255.255.0 (10.0.0.1 does not)");
    // Without all three there is nothing to judge.
    EXPECT_FALSE(ipv4network::refusal(interface, {{"ip", address("1.2.3.4")}, {"mask", address("255.0.255.0")}}));
}

TEST(UnitSpecificSettings, AddressesNamesAccountsAndCalibration) {
    for (const char* key : {"station_name", "network_name", "location_code", "ethernet/ip", "ethernet/netmask", "ethernet/gateway",
                            "ethernet/mac", "wifi/ip", "ftp/login", "ftp/password", "wifi/password", "channel[3]/k", "channel[11]/offset"})
        EXPECT_TRUE(isUnitSpecificSettingsKey(key)) << key;
    // Near misses of the keys above: the same groups and channels, but settings that may be shared
    // between units.
    for (const char* key : {"frequency", "filelength", "channel[3]/name", "channel[0]/gain_index", "ethernet/dhcp_on", "ethernet/ntp_server",
                            "wifi/ssid", "evdet/sta_length", "channel[7]/base_channel"})
        EXPECT_FALSE(isUnitSpecificSettingsKey(key)) << key;
}
