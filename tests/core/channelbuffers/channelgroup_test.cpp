/*
 * Checks how a ChannelOrder ranks channel names and how a ChannelGroup uses it to arrange its
 * buffers. The order maps names to positions, and the group applies it both to channels already
 * there and to those added later, with unranked channels in arrival order. Each test builds its
 * own group or order and compares the resulting list of names.
 */
#include "core/channelbuffers/channelbuffer.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

QStringList namesOf(const ChannelGroup& group) {
    QStringList names;
    for (int i = 0; i < group.channelCount(); ++i)
        names << group.channel(i)->name();
    return names;
}

// A name's index in the list becomes its position, so the list reads in the wanted display
// sequence.
ChannelOrder orderOf(const QStringList& names) {
    ChannelOrder order;
    for (int i = 0; i < names.size(); ++i)
        order.setPosition(i, names[i]);
    return order;
}

} // namespace

TEST(ChannelOrder, PositionsAndComparison) {
    ChannelOrder order = orderOf({"HHZ", "HHN", "HHE"});
    EXPECT_EQ(order.position("HHN"), 1);
    EXPECT_EQ(order.position("XYZ"), -1);
    EXPECT_TRUE(order.lessThan("HHZ", "HHE"));
    EXPECT_FALSE(order.lessThan("HHE", "HHZ"));
    // A name without a position is neither before nor after another, so both directions give
    // false.
    EXPECT_FALSE(order.lessThan("HHZ", "XYZ"));
    EXPECT_FALSE(order.lessThan("XYZ", "HHZ"));
    order.clear();
    EXPECT_EQ(order.position("HHZ"), -1);
}

// Settings that name channels by their component order the stream's full codes; a name of its own
// comes first, and only three-letter codes fall back to their last letter.
TEST(ChannelOrder, CodesTakeTheirComponentsPosition) {
    // BHZ has an entry of its own and gets 3 rather than the 2 of its last letter Z. HZ and HHZZ
    // end in Z too, but are not three letters long and get -1.
    const ChannelOrder order = orderOf({"N", "E", "Z", "BHZ"});
    const struct {
        const char* name;
        int position;
    } cases[] = {{"HHN", 0}, {"HHE", 1}, {"HHZ", 2}, {"BHZ", 3}, {"Z", 2}, {"HZ", -1}, {"HHX", -1}, {"HHZZ", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(order.position(c.name), c.position) << c.name;
    EXPECT_TRUE(order.lessThan("HHN", "HHZ"));
}

TEST(ChannelGroup, AnOrderGivenLateSortsTheChannelsThere) {
    ChannelGroup group;
    for (const char* name : {"HHZ", "other", "HHE", "HHN"})
        group.addChannel(std::make_shared<ChannelBuffer>(name));
    // Setting the order rearranges channels already in the group; "other" has no position and
    // moves behind the ranked ones.
    group.setOrder(orderOf({"N", "E", "Z"}));
    EXPECT_EQ(namesOf(group), QStringList({"HHN", "HHE", "HHZ", "other"}));
}

TEST(ChannelGroup, AddingOutOfSequenceYieldsPositionOrder) {
    ChannelGroup group;
    group.setOrder(orderOf({"HHZ", "HHN", "HHE", "BHZ"}));
    for (const char* name : {"BHZ", "extra", "HHE", "HHZ", "other", "HHN"})
        group.addChannel(std::make_shared<ChannelBuffer>(name));
    const QStringList names = namesOf(group);
    // Positioned channels in increasing position; the others keep their arrival order.
    EXPECT_EQ(names.mid(0, 4), QStringList({"HHZ", "HHN", "HHE", "BHZ"}));
    // Compares the two unranked channels with each other, as they arrived with ranked ones in
    // between.
    EXPECT_EQ(names.indexOf("extra") < names.indexOf("other"), true);
}

TEST(ChannelGroup, WithoutOrderKeepsArrivalOrder) {
    ChannelGroup group;
    for (const char* name : {"C", "A", "B"})
        group.addChannel(std::make_shared<ChannelBuffer>(name));
    EXPECT_EQ(namesOf(group), QStringList({"C", "A", "B"}));
}

TEST(ChannelGroup, LookupAndClear) {
    ChannelGroup group;
    auto a = std::make_shared<ChannelBuffer>("A");
    auto b = std::make_shared<ChannelBuffer>("B");
    group.addChannel(a);
    group.addChannel(b);
    EXPECT_EQ(group.findChannel("B"), b);
    EXPECT_EQ(group.findChannel("Z"), nullptr);
    // An index past the end or below zero gives null rather than an error.
    EXPECT_EQ(group.channel(2), nullptr);
    EXPECT_EQ(group.channel(-1), nullptr);

    a->setSamplingRate(10);
    a->write({1, 2, 3}, boost::posix_time::time_from_string("2026-01-01 00:00:00"));
    // Empties the buffers but keeps them in the group. The group shares them with the caller, so
    // the effect shows through a.
    group.clearChannels();
    EXPECT_EQ(group.channelCount(), 2);
    EXPECT_EQ(a->size(), 0);
    EXPECT_TRUE(a->endTime().is_not_a_date_time());
}

TEST(ChannelGroup, OrderIsCopiedInAndOut) {
    ChannelGroup group;
    ChannelOrder order = orderOf({"A"});
    group.setOrder(order);
    // Changes the caller's order after it was handed over; the group must still not know B.
    order.setPosition(5, "B");
    EXPECT_EQ(group.order().position("B"), -1);
    EXPECT_EQ(group.order().position("A"), 0);
}
