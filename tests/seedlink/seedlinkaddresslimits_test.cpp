#include "seedlink/seedlinkaddresslimits.h"

#include <gtest/gtest.h>

// Ten slots, three per address, the last two for addresses without one: a host fills its share
// and no more, the others still get in until the very last slot, and a slot let go is taken again.
TEST(SeedLinkAddressLimits, NoAddressTakesTheOthersSlots) {
    SeedLinkAddressLimits limits({10, 3, 2});
    struct Step {
        std::string address;
        bool admitted;
        std::string refusal; // the start of the reason
    };
    const std::vector<Step> steps{
        {"10.0.0.1", true, ""},  {"10.0.0.1", true, ""},  {"10.0.0.1", true, ""},
        {"10.0.0.1", false, "3 clients from 10.0.0.1 already"},
        {"10.0.0.2", true, ""},  {"10.0.0.2", true, ""},  {"10.0.0.2", true, ""},
        {"10.0.0.3", true, ""},  {"10.0.0.3", true, ""}, // eight taken: the last two only for new addresses
        {"10.0.0.3", false, "the last 2 slots are kept for other addresses"},
        {"10.0.0.4", true, ""},  {"10.0.0.5", true, ""},
        {"10.0.0.6", false, "10 clients already"},
    };
    for (const Step& step : steps) {
        std::string refusal;
        EXPECT_EQ(limits.admit(step.address, refusal), step.admitted) << step.address;
        EXPECT_EQ(refusal.substr(0, step.refusal.size()), step.refusal) << step.address;
    }
    EXPECT_EQ(limits.total(), 10u);
    limits.release("10.0.0.1");
    EXPECT_EQ(limits.from("10.0.0.1"), 2u);
    std::string refusal;
    EXPECT_TRUE(limits.admit("10.0.0.6", refusal));
    limits.release("10.0.0.5");
    limits.release("10.0.0.5"); // gone already: nothing more to let go
    EXPECT_EQ(limits.total(), 9u);
    EXPECT_EQ(limits.from("10.0.0.5"), 0u);
}
