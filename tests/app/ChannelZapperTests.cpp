// The order zapping follows, without screens: steps with wrap-around over rows that can play,
// numbers from tvg-chno or the position in "All", and the channel before.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ChannelZapper.h"

namespace {

using app::ChannelZapper;
using Item = ChannelZapper::Item;

Item item(const std::string& name, std::optional<std::string> number = std::nullopt, bool available = true) {
    auto channel = std::make_shared<app::Channel>();
    channel->setChannelName(name);
    channel->setChannelUrl("http://h/" + name);
    if (number) channel->setChannelNumber(*number);
    return Item{channel, 1, available, false, {}};
}

std::string name(const std::optional<Item>& found) {
    return found && found->channel ? found->channel->channelName().value_or("") : "(none)";
}

TEST(ChannelZapperTest, StepsWrapAndPassOverRowsThatCannotPlay) {
    ChannelZapper zapper;
    zapper.setRows({item("A"), item("B"), item("Gone", std::nullopt, false), item("C")}, 0);
    struct Case {
        int steps;
        const char* lands;
    };
    for (const Case& c : {Case{1, "B"}, Case{1, "C"}, Case{1, "A"}, Case{-1, "C"}, Case{-1, "B"}, Case{-2, "C"},
                          Case{3, "C"}}) {
        SCOPED_TRACE(std::to_string(c.steps) + " to " + c.lands);
        EXPECT_EQ(name(zapper.step(c.steps)), c.lands);
    }

    ChannelZapper empty;
    empty.setRows({}, std::nullopt);
    EXPECT_FALSE(empty.step(1)) << "an empty group zaps nowhere";
    ChannelZapper nothingPlays;
    nothingPlays.setRows({item("Gone", std::nullopt, false)}, std::nullopt);
    EXPECT_FALSE(nothingPlays.step(-1));

    // From a channel the list does not show, down starts at the top and up at the bottom.
    ChannelZapper outside;
    outside.setRows({item("A"), item("B")}, std::nullopt);
    EXPECT_EQ(name(outside.step(1)), "A");
    outside.setRows({item("A"), item("B")}, std::nullopt);
    EXPECT_EQ(name(outside.step(-1)), "B");
}

TEST(ChannelZapperTest, NumbersComeFromTvgChnoElseThePositionInAll) {
    ChannelZapper zapper;
    zapper.setAllChannels({item("One"), item("News", "101"), item("Three"), item("Odd", " 7 "), item("Bad", "x2")});
    struct Case {
        long number;
        const char* found;
    };
    for (const Case& c : {Case{1, "One"}, Case{101, "News"}, Case{3, "Three"}, Case{7, "Odd"}, Case{5, "Bad"},
                          Case{2, "(none)"}, Case{4, "(none)"}, Case{6, "(none)"}, Case{0, "(none)"},
                          Case{999999, "(none)"}}) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(name(zapper.channelNumbered(c.number)), c.found);
    }
    EXPECT_EQ(zapper.numberOf(item("Three")), 3);
    EXPECT_EQ(zapper.numberOf(item("News", "101")), 101);
    EXPECT_EQ(zapper.numberOf(item("Elsewhere")), 0);
    for (const char* text : {"", "0", "-3", "12a", "1234567890"}) {
        EXPECT_FALSE(ChannelZapper::parseNumber(text)) << text;
    }
}

TEST(ChannelZapperTest, TheChannelBeforeTogglesAndAStepWalksOnFromTheRowPlayed) {
    ChannelZapper zapper;
    const auto a = item("A"), b = item("B"), c = item("C");
    zapper.setRows({a, b, c, a}, 0);
    zapper.played(a);
    EXPECT_FALSE(zapper.previous());
    zapper.played(c);
    EXPECT_EQ(name(zapper.previous()), "A");
    zapper.played(a);
    EXPECT_EQ(name(zapper.previous()), "C");
    zapper.played(a);
    EXPECT_EQ(name(zapper.previous()), "C") << "the same channel again changes nothing";

    // A list holding the same channel twice walks on from the row a step landed on.
    EXPECT_EQ(name(zapper.step(-1)), "A");  // the last row, the second A
    zapper.played(*zapper.current());
    EXPECT_EQ(name(zapper.step(-1)), "C");
}

}  // namespace
