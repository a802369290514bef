#include "io/tcp/tcplineservice.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* address;
    const char* host;    // expected host, or null when extractAddress throws
    int port;
    const char* error;   // expected message when it throws
    const char* warning; // warning written before throwing, if any
};

class ExtractAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ExtractAddress, GivesHostAndPortOrRefuses) {
    const AddressCase& c = GetParam();
    LogCapture log;
    if (c.host) {
        const auto [host, port] = TcpLineService::extractAddress(c.address);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        return;
    }
    try {
        TcpLineService::extractAddress(c.address);
        FAIL() << "no exception for " << c.address;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.error);
    }
    if (c.warning)
        EXPECT_TRUE(log.contains(el::Level::Warning, c.warning));
    else
        EXPECT_TRUE(log.messages(el::Level::Warning).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ExtractAddress,
    testing::Values(
        AddressCase{"tcp://10.0.0.5:5513", "10.0.0.5", 5513, nullptr, nullptr},
        AddressCase{"tcp://010.000.0.5:5513", "10.0.0.5", 5513, nullptr, nullptr},
        AddressCase{"tcp://10.0.0.5:65535", "10.0.0.5", 65535, nullptr, nullptr},
        AddressCase{"tcp://10.0.0.5:1", "10.0.0.5", 1, nullptr, nullptr},
        // Numbers above 255 pass here and are refused when the address is built.
        AddressCase{"tcp://300.0.0.1:5513", "300.0.0.1", 5513, nullptr, nullptr},
        AddressCase{"tcp://10.0.0.5", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5", nullptr},
        AddressCase{"tcp://10.0.0.5:1:2", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5:1:2", nullptr},
        AddressCase{"tcp://", nullptr, 0, "Unable to open TCP line: tcp://", nullptr},
        AddressCase{"tcp://10.0.0.5:0", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5:0 : Invalid port number", nullptr},
        AddressCase{"tcp://10.0.0.5:65536", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5:65536 : Invalid port number",
                    nullptr},
        AddressCase{"tcp://10.0.0.5:", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5: : Invalid port number", nullptr},
        AddressCase{"tcp://10.0.0.5:-1", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5:-1 : Invalid port number", nullptr},
        AddressCase{"tcp://10.0.0.5:port", nullptr, 0, "Unable to open TCP line: tcp://10.0.0.5:port : Invalid port number",
                    nullptr},
        AddressCase{"tcp://recorder:5513", nullptr, 0, "Invalid address", "Invalid address: recorder"},
        AddressCase{"tcp://:5513", nullptr, 0, "Invalid address", "Invalid address: "},
        // Only a whole dotted quad is an address: nothing is cut off or read between the numbers.
        AddressCase{"tcp://1.2.3.4.5:5513", nullptr, 0, "Invalid address", "Invalid address: 1.2.3.4.5"},
        AddressCase{"tcp://1a2b3c4:5513", nullptr, 0, "Invalid address", "Invalid address: 1a2b3c4"},
        AddressCase{"tcp://x10.0.0.5:5513", nullptr, 0, "Invalid address", "Invalid address: x10.0.0.5"}));

TEST(TcpLineServiceOpen, CreatesALineNamedByItsAddress) {
    TcpLineService service;
    auto line = service.open("tcp://127.0.0.1:65535");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id(), "tcp://127.0.0.1:65535");
}

TEST(TcpLineServiceOpen, HostThatIsNoAddressGivesNoLine) {
    LogCapture log;
    TcpLineService service;
    EXPECT_FALSE(service.open("tcp://300.0.0.1:5513"));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Can't create address: "));
}

TEST(TcpLineServiceOpen, NumberTooLongForAnIntGivesNoLine) {
    LogCapture log;
    TcpLineService service;
    EXPECT_FALSE(service.open("tcp://4294967296.0.0.1:5513"));
    EXPECT_TRUE(log.contains(el::Level::Warning, "Can't create address: "));
}

TEST(TcpLineServiceOpen, MalformedAddressThrowsAndSignalsNothing) {
    TcpLineService service;
    int signals = 0;
    service.connectedSignal.connect([&](const TcpLine::Ptr&) { ++signals; });
    service.connectFailedSignal.connect([&](const QString&) { ++signals; });
    EXPECT_THROW(service.open("tcp://recorder:5513"), std::runtime_error);
    EXPECT_THROW(service.open("tcp://10.0.0.5"), std::runtime_error);
    EXPECT_EQ(signals, 0);
}

} // namespace
