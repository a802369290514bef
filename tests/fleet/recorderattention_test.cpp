// The order in which the overview lists the recorders that need attention.
#include "fleet/recorderattention.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Concern = RecorderAttention::Concern;

struct Named {
    std::string name;
    RecorderAttention attention;
};

// The sort is stable, so equal entries would stay as listed. "silent" is listed before "silent
// without fix" and must end after it: a comparison by the worst concern alone would leave the two
// as they were.
TEST(RecorderAttention, FleetSortsMostUrgentFirstAndTheFineLast) {
    // Listed in the wrong order on purpose; each is the edge of its neighbours.
    std::vector<Named> fleet = {
        {"fine", {}},
        {"low storage", {Concern::LowStorage}},
        {"no fix and low supply", {Concern::LowSupply, Concern::NoFix}},
        {"no fix", {Concern::NoFix}},
        {"low supply", {Concern::LowSupply}},
        {"fault", {Concern::Fault}},
        {"lost", {Concern::Lost}},
        {"failed", {Concern::Failed}},
        {"silent", {Concern::Silent}},
        {"silent without fix", {Concern::NoFix, Concern::Silent}},
    };
    std::stable_sort(fleet.begin(), fleet.end(), [](const Named& a, const Named& b) { return a.attention.before(b.attention); });
    std::vector<std::string> order;
    for (const Named& n : fleet)
        order.push_back(n.name);
    // A further concern raises a recorder among those with the same worst one, but not past a
    // worse one: "no fix and low supply" comes before "no fix" and still after "fault".
    EXPECT_EQ(order, (std::vector<std::string>{"silent without fix", "silent", "failed", "lost", "fault", "no fix and low supply",
                                               "no fix", "low supply", "low storage", "fine"}));
}

TEST(RecorderAttention, ConcernsAreKeptOnceInOrderAndNamed) {
    RecorderAttention attention;
    EXPECT_FALSE(attention.needed());
    EXPECT_TRUE(attention.text().isEmpty());
    // The milder concern goes in first and again last, so the result can follow neither the order
    // of adding nor the number of calls.
    attention.add(Concern::LowStorage);
    attention.add(Concern::Silent);
    attention.add(Concern::LowStorage);
    EXPECT_TRUE(attention.needed());
    EXPECT_EQ(attention.concerns(), (std::vector<Concern>{Concern::Silent, Concern::LowStorage}));
    EXPECT_EQ(attention.text().toStdString(), "silent, low storage");
    EXPECT_TRUE(attention.has(Concern::Silent));
    EXPECT_FALSE(attention.has(Concern::Lost));
}

} // namespace
