// Which guide channel is a playlist's channel: the four rules in their order, names folded, feed
// suffixes on either side; and tvg-shift read as seconds.

#include "app/guide/GuideMatcher.h"

#include <gtest/gtest.h>

namespace {

using app::guide::ChannelGuideKeys;
using app::guide::foldGuideName;
using app::guide::GuideChannel;
using app::guide::GuideChannelIndex;
using app::guide::guideIdWithoutFeed;
using app::guide::guideShiftSeconds;
using app::guide::ListedChannelKeys;

// A guide whose channels each win by one rule only, plus collisions for the order rule.
const std::vector<GuideChannel> kGuide = {
    {"BBCOne.uk@HD", {"BBC One HD", "BBC One"}, ""},
    {"BBCOne.uk", {"BBC One (Scotland)"}, ""},
    {"CNN.us@SD", {"CNN International"}, ""},
    {"Das.Erste.de", {"Das Erste"}, ""},
    {"arte.fr", {"ARTE", "Télé Arte"}, ""},
    {"Rai1.it@HD", {"Rai 1"}, ""},
    {"Rai1.it@SD", {"Rai 1 SD", "Rai 1"}, ""},
    {"france2.fr", {"France 2"}, ""},
    {"", {"Nameless"}, ""},
};

// The rules run from the most certain to the least: the id as given, the id without its feed,
// tvg-name, then name. A later rule is reached when the earlier ones find nothing.
TEST(GuideMatcher, MatchesByTheRulesInTheirOrder) {
    const GuideChannelIndex index(kGuide);
    struct Case {
        const char* what;
        ChannelGuideKeys keys;
        // The id in the guide's own spelling, since that is what the stored programmes are looked
        // up by: "bbcone.uk@hd" gives "BBCOne.uk@HD".
        std::optional<std::string> expected;
    };
    // Keys are given as id, tvg-name, name, and an empty one skips its rule. For "Rai1.it@FHD" no
    // id is equal, so both sides lose their feed: "rai1.it" fits the channels @HD and @SD, and the
    // one listed first in the guide is given. "BBCOne.uk" has an equal id, so it gives the bare
    // channel although "BBCOne.uk@HD" stands earlier.
    const Case cases[] = {
        {"id, exact", {"Das.Erste.de", "", ""}, "Das.Erste.de"},
        {"id, other case", {"das.erste.DE", "", ""}, "Das.Erste.de"},
        {"id with feed, exact, before its bare twin", {"bbcone.uk@hd", "", ""}, "BBCOne.uk@HD"},
        {"bare id, exact before the feed's channel", {"BBCOne.uk", "", ""}, "BBCOne.uk"},
        {"bare id finds the guide's feed", {"cnn.us", "", ""}, "CNN.us@SD"},
        {"feed finds another feed", {"CNN.us@HD", "", ""}, "CNN.us@SD"},
        {"feed finds the bare id", {"Das.Erste.de@HD", "", ""}, "Das.Erste.de"},
        {"two feeds collide: the first in the guide wins", {"Rai1.it@FHD", "", ""}, "Rai1.it@HD"},
        {"a display name used twice: the first wins", {"", "rai 1", ""}, "Rai1.it@HD"},
        {"tvg-name, case and accents", {"", "TELE ARTE", ""}, "arte.fr"},
        {"tvg-name, underscores and spaces", {"", "  das__Erste ", ""}, "Das.Erste.de"},
        {"name when no tvg-name", {"", "", "France_2"}, "france2.fr"},
        {"any display name, not only the first", {"", "", "BBC One"}, "BBCOne.uk@HD"},
        {"id before tvg-name", {"france2.fr", "Das Erste", "ARTE"}, "france2.fr"},
        {"tvg-name before name", {"", "ARTE", "France 2"}, "arte.fr"},
        {"an unknown id falls to the names", {"nowhere.xx", "", "Das Erste"}, "Das.Erste.de"},
        {"an unknown tvg-name falls to the name", {"", "Nothing", "France 2"}, "france2.fr"},
        {"no rule matches", {"nowhere.xx", "Nothing", "Nobody"}, std::nullopt},
        {"names are not substrings", {"", "", "France"}, std::nullopt},
        {"a bare '@' is no feed", {"@HD", "", ""}, std::nullopt},
        {"a guide channel without id is never given", {"", "", "Nameless"}, std::nullopt},
        {"nothing to match", {"", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing match equals nothing but nullopt, so an empty id returned by mistake would
        // fail here.
        EXPECT_EQ(index.match(c.keys), c.expected);
    }
}

TEST(GuideMatcher, FoldsNamesAndIds) {
    // Case and accents go, the ends are trimmed, and a run of underscores, tabs and spaces becomes
    // one space.
    EXPECT_EQ(foldGuideName("  Télé_ARTE \t HD  "), "tele arte hd");
    EXPECT_EQ(foldGuideName("ＺＤＦ"), "zdf");  // full-width forms
    // A name made of separators folds to nothing and then counts as no name at all.
    EXPECT_EQ(foldGuideName("___"), "");
    EXPECT_EQ(guideIdWithoutFeed("BBCOne.uk@HD"), "bbcone.uk");
    EXPECT_EQ(guideIdWithoutFeed("a@b.uk@SD"), "a@b.uk");  // the last '@'
    // An '@' in first place does not start a feed. Cutting there would leave an empty id, the same
    // for each such channel.
    EXPECT_EQ(guideIdWithoutFeed("@HD"), "@hd");
    EXPECT_EQ(guideIdWithoutFeed("One.uk"), "one.uk");
}

// The test runs the other way round here: from the playlist's keys, which guide channels are worth
// keeping. It is wider than match(), because a listed channel's name counts even when it also has
// an id. "Channel 5" is listed with "BBCOne.uk@HD", yet a guide channel of that name is kept.
TEST(GuideMatcher, ListedKeysKeepTheGuideChannelsAnyRuleWouldMatch) {
    const ListedChannelKeys listed({
        {"BBCOne.uk@HD", "", "Channel 5"},
        {"cnn.us", "", ""},
        {"", "Télé Arte", ""},
        {"", "", "France_2"},
    });
    struct Case {
        const char* what;
        GuideChannel channel;
        bool expected;
    };
    // For "BBCOne.uk@SD" neither id equals the other, but both are "bbcone.uk" without their feed.
    // A channel without id and names must not match the empty keys of the listed channels.
    const Case cases[] = {
        {"id, other case", {"bbcone.uk@hd", {}, ""}, true},
        {"id, other feed", {"BBCOne.uk@SD", {}, ""}, true},
        {"id, bare", {"BBCOne.uk", {}, ""}, true},
        {"listed bare id, guide feed", {"CNN.us@SD", {"Other"}, ""}, true},
        {"tvg-name, folded", {"x.fr", {"Other", "TELE_ARTE"}, ""}, true},
        {"name, folded", {"y.fr", {"france 2"}, ""}, true},
        {"name of a channel listed with an id", {"z.uk", {"channel 5"}, ""}, true},
        {"nothing in common", {"arte.de", {"Arte Deutsch"}, ""}, false},
        {"no id, no names", {"", {}, ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listed.matchesAny(c.channel), c.expected);
    }
    EXPECT_FALSE(listed.empty());
    // " _ " folds to an empty name, so a list that holds nothing else has no keys.
    EXPECT_TRUE(ListedChannelKeys({{"", " _ ", ""}}).empty());
}

// A result of 0 stands for no shift as well as for text that cannot be read, so a bad value leaves
// the guide's times as they are.
TEST(GuideMatcher, ShiftIsDecimalHoursAsSeconds) {
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // The product is rounded to the nearest second: 0.0001 hours is 0.36 s and gives 0, 0.0002 is
    // 0.72 s and gives 1. A comma works as the decimal point. The range is 24 hours either way
    // with the ends included, and beyond it the shift is 0, not the nearest bound. The whole text
    // has to be a plain decimal, so a unit, an exponent, "nan" or a second number gives 0.
    const Case cases[] = {
        {"2", 7200},     {"+1.5", 5400},   {"-0.5", -1800}, {"2,5", 9000},     {" 3 ", 10800},
        {".25", 900},    {"1.", 3600},     {"0.0001", 0},   {"0.0002", 1},     {"24", 86400},
        {"-24", -86400}, {"", 0},          {"24.01", 0},    {"-25", 0},        {"abc", 0},
        {"1h", 0},       {"1.2.3", 0},     {"1e2", 0},      {"nan", 0},        {"inf", 0},
        {"+", 0},        {".", 0},         {"--1", 0},      {"1 2", 0},        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(guideShiftSeconds(c.text), c.seconds);
    }
}

}  // namespace
