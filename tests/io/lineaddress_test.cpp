/*
 * Checks how address texts become LineAddress values, mostly through tables of inputs and expected
 * results. Parsing yields either an address with an empty reason or no address with a reason, and
 * the tests check both halves. Accepted texts are turned back into their canonical form and read
 * again; refused ones are also given to fromString, which must throw with the same reason. The
 * looser rules for typed input have their own table, and the last test covers the fields and
 * comparison.
 */
#include "io/lineaddress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Scheme = LineAddress::Scheme;

struct GoodCase {
    const char* text;
    // The text toString must give back, which differs from the input where that has leading zeros.
    const char* canonical;
    Scheme scheme;
};

class GoodAddress : public testing::TestWithParam<GoodCase> {};

// Covers parse, toString and fromString together, so the canonical form has to be readable by the
// same strict rules.
TEST_P(GoodAddress, ParsesToItsCanonicalText) {
    const GoodCase& c = GetParam();
    const LineAddress::Parsed parsed = LineAddress::parse(c.text);
    // Fatal, because the checks below dereference the address.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.reason.toStdString();
    EXPECT_TRUE(parsed.reason.isEmpty());
    EXPECT_EQ(parsed.address->scheme(), c.scheme);
    EXPECT_EQ(parsed.address->toString().toStdString(), c.canonical);
    // The canonical text names the same address.
    EXPECT_EQ(LineAddress::fromString(parsed.address->toString()), *parsed.address);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, GoodAddress,
    testing::Values(GoodCase{"tcp://10.0.0.5:5513", "tcp://10.0.0.5:5513", Scheme::Tcp},
                    GoodCase{"tcp://010.000.0.5:05513", "tcp://10.0.0.5:5513", Scheme::Tcp},
                    GoodCase{"tcp://255.255.255.255:65535", "tcp://255.255.255.255:65535", Scheme::Tcp},
                    GoodCase{"tcp://0.0.0.0:1", "tcp://0.0.0.0:1", Scheme::Tcp},
                    GoodCase{"usb://USB7", "usb://USB7", Scheme::Usb},
                    GoodCase{"usb://USB007", "usb://USB7", Scheme::Usb},
                    GoodCase{"usb://USB255", "usb://USB255", Scheme::Usb},
                    GoodCase{"ftdi://MV123A", "ftdi://MV123A", Scheme::Ftdi},
                    GoodCase{"ftdi://FT_12-ab", "ftdi://FT_12-ab", Scheme::Ftdi}));

struct BadCase {
    const char* text;
    // Compared as a whole, so rewording a message in the parser means changing it here as well.
    const char* reason;
};

class BadAddress : public testing::TestWithParam<BadCase> {};

// Both ways in must agree: parse returns the reason, and fromString throws it behind the offending
// text. For the empty text the exception therefore begins with ": an address starts with".
TEST_P(BadAddress, IsRefusedWithItsReason) {
    const BadCase& c = GetParam();
    const LineAddress::Parsed parsed = LineAddress::parse(c.text);
    EXPECT_FALSE(parsed);
    EXPECT_FALSE(parsed.address.has_value());
    EXPECT_EQ(parsed.reason.toStdString(), c.reason);
    try {
        LineAddress::fromString(c.text);
        FAIL() << "no exception for " << c.text;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string(c.text) + ": " + c.reason);
    }
}

const char* const kTcpForm = "a TCP address is tcp://HOST:PORT with a numeric IPv4 host, like tcp://192.168.1.20:5513";

// Each row fixes which complaint wins. Without a colon the general form is explained, but with
// nothing after the colon the port is missing. The large numbers guard against wrapping:
// 4294967296 is 2 to the power 32 and would become 0 in 32 bits, as 65536 would in 16 bits, yet
// both must be refused and quoted in full. A sign makes a port "not a number" instead of out of
// range. In the USB rows a trailing blank is refused, like device number 256.
INSTANTIATE_TEST_SUITE_P(
    Addresses, BadAddress,
    testing::Values(
        BadCase{"", "an address starts with tcp://, usb:// or ftdi://"},
        BadCase{"10.0.0.5", "an address starts with tcp://, usb:// or ftdi://"},
        // Schemes are told by case-sensitive prefixes; blanks are not trimmed here.
        BadCase{"TCP://10.0.0.5:5513", "an address starts with tcp://, usb:// or ftdi://"},
        BadCase{" tcp://10.0.0.5:5513", "an address starts with tcp://, usb:// or ftdi://"},
        BadCase{"tcp://10.0.0.5", kTcpForm}, BadCase{"tcp://10.0.0.5:1:2", kTcpForm}, BadCase{"tcp://", kTcpForm},
        BadCase{"tcp://:5513", "the host is missing"},
        BadCase{"tcp://recorder:5513", "'recorder' is not a numeric IPv4 address"},
        // What a new user typed into a field that kept the last address.
        BadCase{"tcp://127.0.0.1127.0.0.1:5513", "'127.0.0.1127.0.0.1' is not a numeric IPv4 address"},
        BadCase{"tcp://1.2.3.4.5:5513", "'1.2.3.4.5' is not a numeric IPv4 address"},
        BadCase{"tcp://10.0..5:5513", "'10.0..5' is not a numeric IPv4 address"},
        BadCase{"tcp:// 10.0.0.5:5513", "' 10.0.0.5' is not a numeric IPv4 address"},
        BadCase{"tcp://300.0.0.1:5513", "300 is not an IPv4 address part (0 to 255)"},
        BadCase{"tcp://4294967296.0.0.1:5513", "4294967296 is not an IPv4 address part (0 to 255)"},
        BadCase{"tcp://10.0.0.5:", "the port is missing"},
        BadCase{"tcp://10.0.0.5:0", "port 0 is outside 1 to 65535"},
        BadCase{"tcp://10.0.0.5:65536", "port 65536 is outside 1 to 65535"},
        BadCase{"tcp://10.0.0.5:-1", "port '-1' is not a number"},
        BadCase{"tcp://10.0.0.5:port", "port 'port' is not a number"},
        BadCase{"usb://3", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
        BadCase{"usb://USB", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
        BadCase{"usb://USB256", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
        BadCase{"usb://USB7 ", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
        BadCase{"ftdi://", "an FTDI address is ftdi://SERIAL with the bridge's serial number, like ftdi://MV123A"},
        BadCase{"ftdi://MV 123A", "an FTDI address is ftdi://SERIAL with the bridge's serial number, like ftdi://MV123A"},
        BadCase{"ftdi://MV123A/x", "an FTDI address is ftdi://SERIAL with the bridge's serial number, like ftdi://MV123A"}));

// The forms an operator types, in the window's address field and on morvelctl's command line.
TEST(LineAddress, TypedFormsOfAnAddress) {
    const struct {
        const char* typed;
        const char* address; // empty: refused with `reason`
        const char* reason;
    } cases[] = {
        {"10.0.0.5", "tcp://10.0.0.5:5513", ""},
        {" 10.0.0.5:6000 ", "tcp://10.0.0.5:6000", ""},
        {"tcp://10.0.0.5", "tcp://10.0.0.5:5513", ""},
        {"tcp://010.0.0.5:5514", "tcp://10.0.0.5:5514", ""},
        {"usb://USB3", "usb://USB3", ""},
        {"ftdi://MV123A", "ftdi://MV123A", ""},
        {"recorder", "", "'recorder' is not a numeric IPv4 address"},
        {"10.0.0.5:", "", "the port is missing"},
        {"", "", "the host is missing"},
        {"http://10.0.0.5", "", "an address starts with tcp://, usb:// or ftdi://"},
        {"usb://3", "", "a USB address is usb://USBbus-ports with the bus and the port path, like usb://USB1-2.4 (or usb://USBn with a device number n from 0 to 255)"},
    };
    for (const auto& c : cases) {
        const LineAddress::Parsed parsed = LineAddress::parseTyped(c.typed);
        // A refused text counts as an empty string, so a row with an empty address passes only if
        // parsing fails.
        EXPECT_EQ(parsed ? parsed.address->toString().toStdString() : std::string(), c.address) << c.typed;
        EXPECT_EQ(parsed.reason.toStdString(), c.reason) << c.typed;
    }
}

TEST(LineAddress, FieldsOfEachScheme) {
    const LineAddress tcp = LineAddress::fromString("tcp://10.1.2.3:5513");
    // The first part sits in the highest byte: 10, 1, 2, 3 give 0a, 01, 02, 03.
    EXPECT_EQ(tcp.ipv4(), 0x0a010203u);
    EXPECT_EQ(tcp.port(), 5513);
    EXPECT_EQ(LineAddress::tcp(0x7f000001, LineAddress::kRecorderPort).toString(), "tcp://127.0.0.1:5513");
    EXPECT_EQ(LineAddress::fromString("usb://USB12").usbDeviceNumber(), 12);
    EXPECT_EQ(LineAddress::fromString("ftdi://MV9A").serialNumber(), "MV9A");
    EXPECT_NE(LineAddress::usb(1), LineAddress::usb(2));
    // The host is the same, so the port alone must make two addresses differ.
    EXPECT_NE(LineAddress::fromString("tcp://10.0.0.5:5513"), LineAddress::fromString("tcp://10.0.0.5:5514"));
}

} // namespace
