/*
 * Checks how opening a line treats the address text, on services that are never started, so the
 * results come from the call itself and need no connection.
 */
#include "io/tcp/tcplineservice.h"

#include <gtest/gtest.h>

namespace {

TEST(TcpLineServiceOpen, CreatesALineNamedByTheCanonicalAddress) {
    TcpLineService service;
    // Leading zeros are dropped from host parts and port: 000 becomes 0 and 065535 becomes 65535,
    // the highest port.
    auto line = service.open("tcp://127.000.0.1:065535");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id(), "tcp://127.0.0.1:65535");
}

TEST(TcpLineServiceOpen, MalformedAddressThrowsTheReasonAndSignalsNothing) {
    TcpLineService service;
    int signals = 0;
    // Both outcomes share one counter, so zero at the end shows that a bad address is reported by
    // the exception alone.
    service.connectedSignal.connect([&](const TcpLine::Ptr&) { ++signals; });
    service.connectFailedSignal.connect([&](const QString&, const QString&) { ++signals; });
    const struct {
        const char* address;
        const char* message;
    } cases[] = {
        {"tcp://recorder:5513", "tcp://recorder:5513: 'recorder' is not a numeric IPv4 address"},
        {"tcp://10.0.0.5", "tcp://10.0.0.5: a TCP address is tcp://HOST:PORT with a numeric IPv4 host, like tcp://192.168.1.20:5513"},
        {"tcp://300.0.0.1:5513", "tcp://300.0.0.1:5513: 300 is not an IPv4 address part (0 to 255)"},
    };
    for (const auto& c : cases) {
        try {
            service.open(QString(c.address));
            // Without this, an address that was wrongly accepted would pass unnoticed.
            ADD_FAILURE() << "no exception for " << c.address;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(signals, 0);
}

} // namespace
