// The udev rules grant the plugdev group exactly the devices the lines open. The rules checked are
// packaging/60-morvel.rules, or the file named by MORVEL_UDEV_RULES (the package test points it at
// the rules unpacked from the package).
#include "io/ftdi/ftdihotplugnotifier.h"
#include "io/ftdi/libftdidriver.h"
#include "io/libusb/libusbhotplugnotifier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// One rule line: its matches ("==") and its assignments ("=", "+=").
struct Rule {
    // Keyed by the name with any braces kept, such as ATTR{idVendor}; values come without their
    // quotes, and a key repeated on one line keeps its last value.
    std::map<std::string, std::string> matches;
    std::map<std::string, std::string> assignments;
};

std::string rulesPath() {
    if (const char* path = std::getenv("MORVEL_UDEV_RULES"))
        return path;
    const char* source = std::getenv("MORVEL_SOURCE_DIR");
    return std::string(source ? source : ".") + "/packaging/60-morvel.rules";
}

std::vector<Rule> readRules(const std::string& path) {
    std::ifstream in(path);
    // A failed open does not stop the test: the result is then an empty list, which the tests
    // below also fail on.
    EXPECT_TRUE(in) << "cannot read " << path;
    // MODE="0660" gives the three groups MODE, = and 0660; the braces are optional so that plain
    // keys and ATTR{...} keys both match. Static, so the pattern is compiled once.
    static const std::regex pair(R"re(([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|:=|=)\s*"([^"]*)")re");
    std::vector<Rule> rules;
    for (std::string line; std::getline(in, line);) {
        // Any other line becomes a rule of its own, so each rule has to stand on a single line.
        if (line.empty() || line[0] == '#')
            continue;
        Rule rule;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), pair); it != std::sregex_iterator(); ++it) {
            auto& side = (*it)[2] == "==" ? rule.matches : rule.assignments;
            side[(*it)[1]] = (*it)[3];
        }
        rules.push_back(rule);
    }
    return rules;
}

using UsbId = std::pair<std::string, std::string>;

// Four lower-case digits, zero-padded, because udev compares these attributes as text: 0x403 must
// read "0403". The buffer holds the four digits and the terminating null.
std::string hex4(uint16_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

} // namespace

// Comparing whole sets fails on a device left out as well as on one too many. A rule lacking one
// of the keys makes at() throw, which fails the test too.
TEST(UdevRules, GrantThePlugdevGroupExactlyTheDevicesTheLinesOpen) {
    std::set<UsbId> expected{{hex4(LibusbHotplugNotifier::kVendorId), hex4(LibusbHotplugNotifier::kProductId)}};
    for (const uint16_t product : LibftdiDriver::kProductIds)
        expected.insert({hex4(LibftdiDriver::kVendorId), hex4(product)});

    std::set<UsbId> granted;
    for (const Rule& rule : readRules(rulesPath())) {
        const UsbId id{rule.matches.at("ATTR{idVendor}"), rule.matches.at("ATTR{idProduct}")};
        EXPECT_EQ(rule.matches.at("SUBSYSTEM"), "usb") << id.first << ":" << id.second;
        EXPECT_EQ(rule.assignments.at("GROUP"), "plugdev") << id.first << ":" << id.second;
        EXPECT_EQ(rule.assignments.at("MODE"), "0660") << id.first << ":" << id.second;
        granted.insert(id);
    }
    EXPECT_EQ(granted, expected);
}

// A bridge rule matches the serial numbers the hotplug poll takes for recorders', and no others.
TEST(UdevRules, BridgeRulesTakeTheRecordersSerialNumbersOnly) {
    const std::vector<std::string> serials{"MV123A", "MVA", "MV1234567890123A", "MV123B", "XMV123A", "mv123a", "MV", ""};
    int bridgeRules = 0;
    for (const Rule& rule : readRules(rulesPath())) {
        if (rule.matches.at("ATTR{idVendor}") != hex4(LibftdiDriver::kVendorId))
            continue;
        ++bridgeRules;
        // Without a serial match the rule would open every device with these ids; stopping here
        // also keeps the next at() from throwing.
        ASSERT_TRUE(rule.matches.contains("ATTR{serial}")) << rule.matches.at("ATTR{idProduct}");
        const std::string& glob = rule.matches.at("ATTR{serial}");
        // fnmatch returns 0 on a match, so glob and poll must agree on refusals as well as on
        // acceptances.
        for (const std::string& serial : serials)
            EXPECT_EQ(fnmatch(glob.c_str(), serial.c_str(), 0) == 0, FtdiHotplugNotifier::isRecorderSerialNumber(serial))
                << glob << " against " << serial;
    }
    // Keeps the test from passing when the loop met no bridge rule at all.
    EXPECT_GT(bridgeRules, 0);
}
