// What an operator may type as a range to scan, and what is refused before anything is contacted.
#include "fleet/addressrange.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Turns the parsed numbers back into dotted text, so that a failed comparison prints readable
// addresses; the order is kept because the lists are compared in order.
QStringList texts(const QVector<quint32>& hosts) {
    QStringList all;
    for (const quint32 host : hosts)
        all << AddressRange::toText(host);
    return all;
}

struct Accepted {
    const char* typed;
    QStringList hosts;
};

TEST(AddressRange, TypedFormsGiveExactlyTheirHostsInOrder) {
    // Two addresses in a /31 and one in a /32 leave none to spare, so both are kept whole. A
    // repeated address keeps its first place only, and the last case ends on the greatest value a
    // quint32 holds.
    const Accepted cases[] = {
        {"10.0.0.7", {"10.0.0.7"}},
        {"  10.0.0.7 ", {"10.0.0.7"}},
        {"10.0.0.1-10.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"10.0.0.254-10.0.1.1", {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
        {"10.0.0.1-3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        // A network's own and broadcast addresses are nobody's.
        {"10.0.0.0/30", {"10.0.0.1", "10.0.0.2"}},
        {"10.0.0.4/31", {"10.0.0.4", "10.0.0.5"}},
        {"10.0.0.9/32", {"10.0.0.9"}},
        {"10.0.0.5, 10.0.0.1-2 10.0.0.5", {"10.0.0.5", "10.0.0.1", "10.0.0.2"}},
        {"255.255.255.254-255.255.255.255", {"255.255.255.254", "255.255.255.255"}},
    };
    for (const Accepted& c : cases)
        EXPECT_EQ(texts(AddressRange::parse(c.typed)), c.hosts) << c.typed;
    // 256 addresses less the network's own and the broadcast one; the /16 below gives 65536 - 2 =
    // 65534.
    EXPECT_EQ(AddressRange::parse("10.0.0.0/24").size(), 254);
    EXPECT_EQ(AddressRange::parse("10.0.0.0/16").size(), 65534);
}

TEST(AddressRange, MistakesAreRefusedNamingThePart) {
    // The second text must occur in the exception's message. The limit counts the whole input:
    // 65534 hosts of the /16 and 254 of the /24 make 65788, above 65536.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no address"},
        {"10.0.0", "10.0.0"},
        {"10.0.0.256", "10.0.0.256"},
        {"010.0.0.1", "010.0.0.1"},
        {"10.0.0.-1", "10.0.0.-1"},
        {"recorder.local", "recorder.local"},
        {"::1", "::1"},
        {"10.0.0.9-10.0.0.1", "ends before it starts"},
        {"10.0.0.9-3", "ends before it starts"},
        {"10.0.0.1-300", "300"},
        {"10.0.0.1/24", "10.0.0.0/24"},
        {"10.0.0.0/33", "0 to 32"},
        {"10.0.0.0/x", "0 to 32"},
        {"10.0.0.0/+8", "0 to 32"},
        {"10.0.0.0/15", "more than 65536"},
        {"0.0.0.0/0", "more than 65536"},
        {"10.0.0.0/16, 10.1.0.0/24", "more than 65536"},
    };
    for (const auto& [typed, named] : cases) {
        // Any other type of exception is not caught here and fails the test.
        try {
            AddressRange::parse(typed);
            ADD_FAILURE() << typed << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << typed << ": " << e.what();
        }
    }
}

} // namespace
