// Xtream Codes answers as real servers write them (numbers as strings, nulls, members of the
// wrong type, HTML login pages, nesting bombs), the addresses made from a login, and one fetch
// against a loopback server.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/xtream/XtreamClient.h"
#include "tests/support/HttpTestServer.h"

using namespace app;
using namespace app::xtream;
using doriva::test::HttpTestServer;
using doriva::test::httpAnswer;

namespace {

constexpr int64_t kNow = 1797584400;        // 2026-12-18 09:00:00 UTC
constexpr int64_t kExpired = 1797076800;    // 2026-12-12 12:00:00 UTC: the 12th in every zone within ±11 h
using Categories = std::vector<std::pair<std::string, std::string>>;

// Levels counts the opening brackets, so nested(2) gives "[[]]". It must not be negative, because
// the cast to size_t would turn a negative count into an enormous length.
std::string nested(int levels, const std::string& inside = std::string()) {
    return std::string(static_cast<size_t>(levels), '[') + inside + std::string(static_cast<size_t>(levels), ']');
}

TEST(XtreamClientTest, TypedServersBecomeBasesOrNothing) {
    // A missing scheme becomes http, scheme and host are lowered, and outer blanks and trailing
    // slashes go, so that "/player_api.php" can be appended to a base directly. The port is read
    // as a number, which is why ":080" comes back as ":80", and it stays written even where it is
    // the default. Login data, a query, control characters, an inner blank, an empty host or a
    // port that is no number up to 65535 makes the whole input nothing.
    const struct {
        std::string typed;
        std::optional<std::string> base;
    } table[] = {
        {"example.com:8080", "http://example.com:8080"},
        {"  HTTPS://TV.Example.com/base/path//  ", "https://tv.example.com/base/path"},
        {"http://10.0.0.1:080/", "http://10.0.0.1:80"},
        {"http://[::1]:25461", "http://[::1]:25461"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"rtmp://example.com/live", std::nullopt},
        {"http://exa mple.com", std::nullopt},
        {"http://example.com/a\tb", std::nullopt},
        {std::string("http://example.com/\x01"), std::nullopt},
        {"http://", std::nullopt},
        {"http:///path", std::nullopt},
        {":8080", std::nullopt},
        {"http://user:pw@example.com", std::nullopt},
        {"example.com:http", std::nullopt},
        {"example.com:", std::nullopt},
        {"example.com:99999", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://example.com/player_api.php?username=u", std::nullopt},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.typed);
        // Compares the optionals themselves, so a row with nullopt fails if any base at all comes
        // back.
        EXPECT_EQ(normalizedServer(row.typed), row.base);
    }
}

TEST(XtreamClientTest, AddressesEncodeTheLoginAndMaskThePassword) {
    // An empty action leaves the action parameter out, and that form is the login request. The
    // blank must become %20, and the reserved characters of the password must be escaped: a raw &
    // would start a new parameter and a raw # would cut off the rest of the address.
    EXPECT_EQ(apiUrl("http://h:1/p", "us er", "p&w=d/?#", ""),
              "http://h:1/p/player_api.php?username=us%20er&password=p%26w%3Dd%2F%3F%23");
    EXPECT_EQ(apiUrl("http://h", "u", "p", "get_live_streams"),
              "http://h/player_api.php?username=u&password=p&action=get_live_streams");
    // A user name can neither leave its segment nor pass for the mask.
    EXPECT_EQ(maskedStreamUrl("http://h", "a/b c", "12", "ts"), "http://h/live/a%2Fb%20c/***/12.ts");
    // The stars of the user name are escaped as %2A, so the only literal *** in the address is the
    // place of the password.
    EXPECT_EQ(maskedStreamUrl("http://h", "***", "7", "m3u8"), "http://h/live/%2A%2A%2A/***/7.m3u8");
    // The guide address carries the mask in its query, not in a path segment. The & of the user
    // name is escaped, or "b" would become a parameter of its own.
    EXPECT_EQ(maskedGuideUrl("https://h/base", "a&b"), "https://h/base/xmltv.php?username=a%26b&password=***");

    // The extension is "ts" whenever the account lists it, at any position, and also when the list
    // is empty or names nothing known. "m3u8" is chosen only if it is listed without "ts". Entries
    // are compared trimmed and without regard to case, so " M3U8 " counts.
    const struct {
        std::vector<std::string> allowed;
        std::string extension;
    } formats[] = {
        {{}, "ts"}, {{"m3u8", "ts"}, "ts"}, {{"m3u8"}, "m3u8"}, {{" M3U8 "}, "m3u8"}, {{"rtmp"}, "ts"},
    };
    for (const auto& row : formats) {
        XtreamAccount account;
        account.allowedOutputs = row.allowed;
        EXPECT_EQ(streamExtension(account), row.extension) << ::testing::PrintToString(row.allowed);
    }
}

// Both arguments are pasted in as raw JSON with no quoting or escaping, so a caller can also put a
// string or another wrong type where an object belongs. The default server object holds no clock,
// which leaves both offsets at their defaults.
std::string loginAnswer(const std::string& user, const std::string& server = "{}") {
    return R"({"user_info": )" + user + R"(, "server_info": )" + server + "}";
}

// Each row pairs a login answer with the account it must give. A member that is null, missing or
// of the wrong type leaves its field at the default and does not make the answer fail.
TEST(XtreamClientTest, LoginAnswersGiveTheAccount) {
    XtreamAccount full;
    full.status = "Active";
    // One day after the time passed to parseAccount, so the account still counts as running.
    full.expiry = kNow + 86400;
    full.maxConnections = 1;
    full.activeConnections = 0;
    full.trial = true;
    full.allowedOutputs = {"m3u8", "ts"};
    // The server's stamp minus the caller's time: (kNow + 30) - kNow.
    full.serverTimeOffset = 30;
    // The wall clock read as if it were UTC, minus the server's own stamp: 10:00:30 - 09:00:30 is
    // one hour. The stamp is used and not kNow, so a server clock that runs wrong does not distort
    // the zone.
    full.serverUtcOffset = 3600;
    // Starts from a default account, so a row states only the fields it expects to differ and the
    // others are still checked against their defaults.
    const auto account = [](auto fill) {
        XtreamAccount result;
        fill(result);
        return result;
    };
    // The last rows separate the two offsets. A stamp of 08:59:00 with a wall clock of 09:00:00 on
    // the next day differs by 86460 seconds, too much for a zone, so only the time offset of -60
    // is kept. The 30th of February likewise costs only the zone. A wall clock without a stamp
    // gives neither offset, as there is nothing to measure it against.
    const struct {
        std::string name;
        std::string body;
        XtreamAccount expected;
    } table[] = {
        {"as servers write it",
         loginAnswer(R"({"username": "u", "password": "p", "auth": 1, "status": "Active", "exp_date": ")" +
                         std::to_string(kNow + 86400) +
                         R"(", "is_trial": "1", "active_cons": "0", "max_connections": "1",
                         "allowed_output_formats": ["m3u8", "ts"]})",
                     R"({"url": "h", "port": "80", "timestamp_now": )" + std::to_string(kNow + 30) +
                         R"(, "time_now": "2026-12-18 10:00:30"})"),
         full},
        {"numbers as numbers, padded strings, nulls and strays",
         loginAnswer(R"({"auth": true, "status": " Active ", "exp_date": null, "max_connections": " 3 ",
                         "active_cons": 2, "is_trial": true, "allowed_output_formats": ["m3u8", 7, null, ""]})"),
         account([](XtreamAccount& a) {
             a.status = "Active";
             // The padded string " 3 " is trimmed and read as a number, just as the plain 2 of
             // active_cons is.
             a.maxConnections = 3;
             a.activeConnections = 2;
             a.trial = true;
             // The number, the null and the empty string are dropped one by one; they do not spoil
             // the rest of the list.
             a.allowedOutputs = {"m3u8"};
         })},
        {"members of the wrong type are missing",
         loginAnswer(R"({"auth": "1", "status": 5, "exp_date": "never", "max_connections": {"n": 1},
                         "active_cons": [], "is_trial": "yes", "allowed_output_formats": "ts"})",
                     R"("2026-12-18")"),
         XtreamAccount()},
        {"no auth and an exp_date of 0: accepted, never expires", loginAnswer(R"({"exp_date": "0"})"), XtreamAccount()},
        {"the clock as strings, UTC+5:30 off by a few seconds",
         loginAnswer("{}", R"({"timestamp_now": ")" + std::to_string(kNow) + R"(", "time_now": "2026-12-18 14:30:07"})"),
         account([](XtreamAccount& a) {
             a.serverTimeOffset = 0;
             // The raw difference is 14:30:07 - 09:00:00 = 19807 seconds. It has to be rounded to
             // 19800, since the two clock values of an answer need not be taken in the same
             // second.
             a.serverUtcOffset = 19800;
         })},
        {"a zone west of UTC",
         loginAnswer("{}", R"({"timestamp_now": )" + std::to_string(kNow) + R"(, "time_now": "2026-12-18 04:00:00"})"),
         account([](XtreamAccount& a) {
             a.serverTimeOffset = 0;
             // 04:00 - 09:00 is negative, so the rounding must also work below zero.
             a.serverUtcOffset = -5 * 3600;
         })},
        {"a wall clock a day off is no zone",
         loginAnswer("{}", R"({"timestamp_now": )" + std::to_string(kNow - 60) + R"(, "time_now": "2026-12-19 09:00:00"})"),
         account([](XtreamAccount& a) { a.serverTimeOffset = -60; })},
        {"a wall clock that is no date",
         loginAnswer("{}", R"({"timestamp_now": )" + std::to_string(kNow) + R"(, "time_now": "2026-02-30 09:00:00"})"),
         account([](XtreamAccount& a) { a.serverTimeOffset = 0; })},
        {"a wall clock without its stamp", loginAnswer("{}", R"({"time_now": "2026-12-18 10:00:00"})"),
         XtreamAccount()},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::string error;
        // The current time is an argument, so the expiry and offset checks give the same result on
        // whatever day the tests run.
        const auto parsed = parseAccount(row.body, kNow, error);
        // The lines below dereference the result, so a failure has to leave the test here; the
        // rows after it are then not run.
        ASSERT_TRUE(parsed) << error;
        EXPECT_TRUE(error.empty());
        // The fields are compared one at a time, so that a failure names the one that differs.
        EXPECT_EQ(parsed->status, row.expected.status);
        EXPECT_EQ(parsed->expiry, row.expected.expiry);
        EXPECT_EQ(parsed->maxConnections, row.expected.maxConnections);
        EXPECT_EQ(parsed->activeConnections, row.expected.activeConnections);
        EXPECT_EQ(parsed->trial, row.expected.trial);
        EXPECT_EQ(parsed->allowedOutputs, row.expected.allowedOutputs);
        EXPECT_EQ(parsed->serverTimeOffset, row.expected.serverTimeOffset);
        EXPECT_EQ(parsed->serverUtcOffset, row.expected.serverUtcOffset);
    }
}

TEST(XtreamClientTest, RefusedOrForeignLoginAnswersSayWhy) {
    const std::string notXtream = "The server did not answer as an Xtream Codes server.";
    const std::string refused = "The server refused the user name or password.";
    const std::string expiredOn = "The account expired on 12 December 2026.";
    // The rows follow the order of the checks. First comes the shape: user_info must be an object
    // in a complete document of bounded depth. Then auth: 0, " 0 " or false refuses the login even
    // if the status says "Active". Last come status and expiry: a past exp_date ends an account
    // that still calls itself active, and "Expired" without a date gives the message without a
    // day. The million brackets must be turned down without recursing until the stack runs out.
    const struct {
        std::string body;
        std::string error;
    } table[] = {
        {"", notXtream},
        {"<html><body><form action=\"login.php\">Log in</form></body></html>", notXtream},
        {"[]", notXtream},
        {"{}", notXtream},
        {"null", notXtream},
        {R"({"user_info": "Active"})", notXtream},
        {R"({"user_info": [], "server_info": {}})", notXtream},
        {R"({"user_info": {"auth": 1})", notXtream},  // cut short
        {nested(1000000), notXtream},
        {R"({"user_info": {"auth": 1}, "x": )" + nested(64) + "}", notXtream},
        {R"({"user_info": {"auth": 0}})", refused},
        {R"({"user_info": {"auth": " 0 ", "status": "Active"}})", refused},
        {R"({"user_info": {"auth": false}})", refused},
        {R"({"user_info": {"auth": 1, "status": "Banned"}})", "The account is banned."},
        {R"({"user_info": {"auth": 1, "status": "Disabled"}})", "The account is disabled."},
        {R"({"user_info": {"auth": 1, "status": "Expired", "exp_date": ")" + std::to_string(kExpired) + "\"}}",
         expiredOn},
        {R"({"user_info": {"auth": 1, "status": "Active", "exp_date": )" + std::to_string(kExpired) + "}}", expiredOn},
        {R"({"user_info": {"auth": 1, "status": "Expired", "exp_date": null}})", "The account has expired."},
    };
    for (const auto& row : table) {
        // Cuts the body for the failure message, since one of the rows is two million characters
        // long.
        SCOPED_TRACE(row.body.substr(0, 120));
        std::string error;
        // The error string is new for each row, so a message left over from an earlier row cannot
        // make a later one pass.
        EXPECT_FALSE(parseAccount(row.body, kNow, error));
        EXPECT_EQ(error, row.error);
    }
    // 63 levels inside the answer's object are within bounds.
    std::string error;
    // With the object around them this makes 64 levels, the deepest allowed. The table row with
    // nested(64) makes 65 and is refused, so the two pin the limit from both sides. The unknown
    // member "x" is otherwise ignored.
    EXPECT_TRUE(parseAccount(R"({"user_info": {"auth": 1}, "x": )" + nested(63) + "}", kNow, error)) << error;
}

TEST(XtreamClientTest, CategoriesKeepTheGoodEntries) {
    // Ids are brought to one form so that a stream's category_id finds its category however either
    // is written: the number 2 becomes "2" and " 04 " becomes "4", while "vod" stays text. The
    // first entry with an id wins, so "Again" does not replace "News". An entry without a usable
    // id or a textual name is skipped, and the survivors keep the order of the answer.
    EXPECT_EQ(parseCategories(R"([{"category_id": "1", "category_name": "News"},
                                  {"category_id": 2, "category_name": "Sport", "parent_id": 0},
                                  {"category_id": "3"}, {"category_name": "Orphan"},
                                  {"category_id": null, "category_name": "Null"},
                                  {"category_id": "1", "category_name": "Again"},
                                  {"category_id": "9", "category_name": 9},
                                  5, "x", [],
                                  {"category_id": " 04 ", "category_name": " Kids "},
                                  {"category_id": "vod", "category_name": "Films"}])"),
              (Categories{{"1", "News"}, {"2", "Sport"}, {"4", "Kids"}, {"vod", "Films"}}));
    // Unlike parseStreams, parseCategories reports no difference between an unreadable answer and
    // an empty list: both give no categories. Groups are an extra, and channels can do without
    // them.
    for (const std::string& body : {std::string(), std::string("<html>[1]</html>"), std::string("{}"),
                                   std::string("[]"), nested(100000)}) {
        EXPECT_TRUE(parseCategories(body).empty()) << body.substr(0, 40);
    }
}

// Parses with a fixed base, user name and extension. No password is handed over, so the channel
// addresses can only hold the mask. The result is nullopt if the body is no stream list at all,
// and an empty list if it is one without usable streams.
std::optional<ChannelList> streams(const std::string& body, const Categories& categories = {}) {
    return parseStreams(body, categories, "http://h:8080", "user", "ts");
}

TEST(XtreamClientTest, StreamsBecomeMaskedChannels) {
    // The raw string needs its own delimiter, because the text alert(1)" contains the two
    // characters that would end a plain one.
    const auto channels = streams(
        R"json([{"num": 1, "name": "News One", "stream_type": "live", "stream_id": 101, "stream_icon": "http://logo/1.png",
             "epg_channel_id": "news.one", "category_id": "1", "tv_archive": 1, "tv_archive_duration": "7"},
            {"num": "2", "name": " Sport ", "stream_id": "102", "stream_icon": "ftp://logo/2.png",
             "epg_channel_id": "", "category_id": 2, "tv_archive": "1", "tv_archive_duration": null},
            {"num": 3, "name": "Kids", "stream_id": " 103 ", "stream_icon": "javascript:alert(1)",
             "epg_channel_id": null, "category_id": "99", "tv_archive": 0, "tv_archive_duration": 3},
            {"num": 4.0, "name": "Mixed", "stream_id": 104, "stream_icon": " HTTPS://logo/4.png ",
             "epg_channel_id": 5, "category_id": [1], "tv_archive": true, "tv_archive_duration": {"d": 1},
             "extra": {"nested": [1, {"name": "not this"}]}}])json",
        Categories{{"1", "News"}, {"2", "Sport"}});
    ASSERT_TRUE(channels);
    // Must stop the test on a mismatch, as the loop below indexes four entries.
    ASSERT_EQ(channels->size(), 4u);
    // A logo is kept only with an http or https scheme, trimmed but with its letters as they came,
    // so ftp and javascript addresses vanish. A guide id that is empty, null or a number counts as
    // missing. Category "99" is not in the list and [1] is no id, so neither gives a group. The
    // number 4.0 is written as "4", and the name nested inside "extra" must not replace the
    // stream's own.
    const struct {
        std::string id, name, number;
        std::optional<std::string> logo, guideId;
        std::vector<std::string> groups;
        // Present when tv_archive is 1, "1" or true. The last member is the duration as text, left
        // empty if it is null or an object. Stream 103 has a duration of 3 but tv_archive 0, and
        // so has no catchup.
        std::optional<ChannelCatchup> catchup;
    } expected[] = {
        {"101", "News One", "1", "http://logo/1.png", "news.one", {"News"}, ChannelCatchup{"xc", "", "7"}},
        {"102", "Sport", "2", std::nullopt, std::nullopt, {"Sport"}, ChannelCatchup{"xc", "", ""}},
        {"103", "Kids", "3", std::nullopt, std::nullopt, {}, std::nullopt},
        {"104", "Mixed", "4", "HTTPS://logo/4.png", std::nullopt, {}, ChannelCatchup{"xc", "", ""}},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Channel& channel = *(*channels)[i];
        EXPECT_EQ(channel.channelId(), expected[i].id);
        EXPECT_EQ(channel.channelName(), expected[i].name);
        EXPECT_EQ(channel.channelNumber(), expected[i].number);
        EXPECT_EQ(channel.channelLogo(), expected[i].logo);
        EXPECT_EQ(channel.channelGuideId(), expected[i].guideId);
        EXPECT_EQ(channel.channelGroups(), expected[i].groups);
        EXPECT_EQ(channel.channelCatchup(), expected[i].catchup);
        EXPECT_EQ(channel.channelUrl(), "http://h:8080/live/user/***/" + expected[i].id + ".ts");
    }
    // A stream needs only an id and a name. The user name is escaped in the path here too, and the
    // extension is the one the caller passes.
    const auto hls = parseStreams(R"([{"stream_id": 5, "name": "A"}])", {}, "https://h", "a b", "m3u8");
    ASSERT_TRUE(hls && hls->size() == 1);
    EXPECT_EQ((*hls)[0]->channelUrl(), "https://h/live/a%20b/***/5.m3u8");
}

TEST(XtreamClientTest, MalformedStreamAnswers) {
    // A fault in the document as a whole (cut short, trailing text, not an array, too deep)
    // rejects all of it, whereas a fault in one entry drops only that entry. An id must be a whole
    // number that is not negative and fits an integer, so "abc", -1, 1.5 and the twenty nines all
    // fail. nested(64) is deep but allowed; its only entry is a list and not a stream, hence 0
    // channels.
    const struct {
        std::string name;
        std::string body;
        long channels;  // -1: not an answer
    } table[] = {
        {"empty", "", -1},
        {"a login page", "<!DOCTYPE html><html><body>Please log in</body></html>", -1},
        {"an object", "{}", -1},
        {"a refusal", R"({"user_info": {"auth": 0}})", -1},
        {"a scalar", "\"1\"", -1},
        {"cut short", R"([{"stream_id": 1, "name": "A"})", -1},
        {"trailing junk", R"([{"stream_id": 1, "name": "A"}] <html>)", -1},
        {"a bomb of brackets", std::string(64 * 1024 * 1024, '['), -1},
        {"a bomb inside a stream", R"([{"stream_id": 1, "name": "A", "x": )" + nested(100) + "}]", -1},
        {"65 levels", nested(65), -1},
        {"64 levels", nested(64), 0},
        {"no streams", "[]", 0},
        {"entries that are no streams", R"([1, "x", null, true, [], [{"stream_id": 1, "name": "In a list"}],
                                            {"stream_id": 2, "name": "A"}])", 1},
        {"streams without an id or a name",
         R"([{"stream_id": "abc", "name": "A"}, {"stream_id": 2}, {"name": "B"}, {"stream_id": 3, "name": " "},
             {"stream_id": 4, "name": 5}, {"stream_id": {"id": 1}, "name": "C"}, {"stream_id": null, "name": "D"},
             {"stream_id": -1, "name": "E"}, {"stream_id": 1.5, "name": "F"}, {"stream_id": 5, "name": ["G"]},
             {"stream_id": 99999999999999999999, "name": "H"}])",
         0},
        {"other kinds of streams",
         R"([{"stream_id": 1, "name": "A", "stream_type": "movie"}, {"stream_id": 2, "name": "B", "stream_type": "live"},
             {"stream_id": 3, "name": "C", "stream_type": 7}, {"stream_id": 4, "name": "D", "stream_type": "radio_streams"}])",
         2},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto channels = streams(row.body);
        if (row.channels < 0) {
            EXPECT_FALSE(channels);
        } else {
            ASSERT_TRUE(channels);
            // The cast comes after the test for a negative count, so the -1 marker never turns
            // into a huge size.
            EXPECT_EQ(channels->size(), static_cast<size_t>(row.channels));
        }
    }
}

TEST(XtreamClientTest, StreamsGoInTheServersNumbering) {
    // The list is sorted by number only if every stream that is kept has a number and no two share
    // one; otherwise the order of the answer stays for the whole list. The comparison is numeric:
    // 9, 10, 100 gives the ids 2, 1, 3, where comparing text would put "10" and "100" before "9".
    // In the last row the stream without a name is dropped first, so its missing number does not
    // prevent the sorting.
    const struct {
        std::string name;
        std::string body;
        std::vector<std::string> ids;
    } table[] = {
        {"distinct numbers, as text too", R"([{"num": "10", "stream_id": 1, "name": "A"}, {"num": 9, "stream_id": 2, "name": "B"},
                                             {"num": " 100 ", "stream_id": 3, "name": "C"}])",
         {"2", "1", "3"}},
        {"one without a number", R"([{"num": 3, "stream_id": 1, "name": "A"}, {"stream_id": 2, "name": "B"},
                                     {"num": 1, "stream_id": 3, "name": "C"}])",
         {"1", "2", "3"}},
        {"a number twice", R"([{"num": 3, "stream_id": 1, "name": "A"}, {"num": 1, "stream_id": 2, "name": "B"},
                               {"num": 3, "stream_id": 3, "name": "C"}])",
         {"1", "2", "3"}},
        {"a skipped stream does not count", R"([{"num": 2, "stream_id": 1, "name": "A"}, {"stream_id": 2},
                                              {"num": 1, "stream_id": 3, "name": "C"}])",
         {"3", "1"}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto channels = streams(row.body);
        ASSERT_TRUE(channels);
        std::vector<std::string> ids;
        // An absent id turns into an empty string, which then shows up as a mismatch in the
        // comparison.
        for (const auto& channel : *channels) ids.push_back(channel->channelId().value_or(""));
        EXPECT_EQ(ids, row.ids);
    }
}

TEST(XtreamClientTest, AHundredThousandStreamsAreRead) {
    constexpr int kCount = 100000;
    std::string body = "[";
    // The values all derive from i, so the ends of the sorted list can be worked out: number
    // kCount - i, id 1000000 + i, category i % 40, and an archive only for odd i.
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) body += ',';
        // Numbered backwards, so the list must be put in order.
        body += R"({"num":)" + std::to_string(kCount - i) + R"(,"name":"Channel )" + std::to_string(i) +
                R"(","stream_type":"live","stream_id":)" + std::to_string(1000000 + i) +
                R"(,"stream_icon":"http://logos.example/)" + std::to_string(i) + R"(.png","epg_channel_id":"ch)" +
                std::to_string(i) + R"(.example","added":"1766000000","category_id":")" + std::to_string(i % 40) +
                R"(","custom_sid":"","tv_archive":)" + std::to_string(i % 2) + R"(,"direct_source":"","tv_archive_duration":"3"})";
    }
    body += "]";
    Categories categories;
    // The ids 0 to 39 cover each value of i % 40, so every stream finds a group.
    for (int i = 0; i < 40; ++i) categories.emplace_back(std::to_string(i), "Group " + std::to_string(i));
    const auto channels = streams(body, categories);
    ASSERT_TRUE(channels);
    ASSERT_EQ(channels->size(), static_cast<size_t>(kCount));
    // Number 1 belongs to i = 99999: id 1099999, group 99999 % 40 = 39, and an odd i, so there is
    // a catchup of "3".
    const Channel& first = *channels->front();
    EXPECT_EQ(first.channelId(), std::to_string(1000000 + kCount - 1));
    EXPECT_EQ(first.channelNumber(), "1");
    EXPECT_EQ(first.channelGroups(), std::vector<std::string>{"Group " + std::to_string((kCount - 1) % 40)});
    EXPECT_EQ(first.channelCatchup(), (ChannelCatchup{"xc", "", "3"}));
    // Number 100000 belongs to i = 0. Its archive flag is 0, so the duration of "3" must be
    // ignored.
    const Channel& last = *channels->back();
    EXPECT_EQ(last.channelName(), "Channel 0");
    EXPECT_EQ(last.channelUrl(), "http://h:8080/live/user/***/1000000.ts");
    EXPECT_FALSE(last.channelCatchup());
}

// A loopback server answering player_api.php by its action, for each of a few accounts living
// under their own base path.
struct Account {
    // Begins with a slash and ends without one, since "/player_api.php" is appended to it to form
    // the route.
    std::string base;
    // Holds a complete HTTP answer with its status, not just a body. An empty string in this or
    // the next two members is served as a 404.
    std::string login;       // the answer to the login
    std::string categories;  // the answer to get_live_categories
    std::string streams;     // the answer to get_live_streams
};

TEST(XtreamClientTest, FetchingAnAccount) {
    // The & and the blank make the encoding visible in the requests recorded below, and the value
    // is distinctive enough to search for in error messages.
    const std::string password = "s3cr&t pass";
    // Allows only "m3u8", so the extension in the channel addresses shows that the login answer
    // was used to build them. The stamp equals kNow, which makes the expected time offset 0.
    const std::string active = R"({"user_info": {"auth": 1, "status": "Active", "exp_date": null,
        "max_connections": "2", "active_cons": "1", "allowed_output_formats": ["m3u8"]},
        "server_info": {"timestamp_now": )" + std::to_string(kNow) + "}}";
    // Listed against their numbers, so "One" must come first after sorting although "Two" is first
    // in the answer.
    const std::string twoStreams = R"([{"num": 2, "name": "Two", "stream_id": 12, "category_id": "1"},
                                       {"num": 1, "name": "One", "stream_id": 11, "category_id": "2"}])";
    // The accounts fail at different steps. A failing category request costs only the groups,
    // while a failing or unreadable stream answer costs the channels. A login is refused by status
    // 401 or 403 as well as by auth 0 in a 200 answer.
    const Account accounts[] = {
        {"/ok", httpAnswer(200, active), httpAnswer(200, R"([{"category_id": "1", "category_name": "News"}])"),
         httpAnswer(200, twoStreams)},
        {"/nogroups", httpAnswer(200, active), httpAnswer(500, "oops", "text/plain"), httpAnswer(200, twoStreams)},
        {"/refused", httpAnswer(401, R"({"user_info": {"auth": 0}})"), "", ""},
        {"/forbidden", httpAnswer(403, "Forbidden", "text/plain"), "", ""},
        {"/wrong", httpAnswer(200, R"({"user_info": {"auth": 0}})"), "", ""},
        {"/page", httpAnswer(200, "<html><body>Welcome to the panel</body></html>", "text/html"), "", ""},
        {"/expired", httpAnswer(200, R"({"user_info": {"auth": 1, "status": "Expired", "exp_date": ")" +
                                         std::to_string(kExpired) + "\"}}"),
         "", ""},
        {"/streamsfail", httpAnswer(200, active), httpAnswer(200, "[]"), httpAnswer(502, "bad gateway", "text/plain")},
        {"/streamsjunk", httpAnswer(200, active), httpAnswer(200, "[]"), httpAnswer(200, "<html>[</html>")},
    };
    HttpTestServer server;
    for (const auto& account : accounts) {
        // The handler takes its own copy of the account, as it runs later, when requests arrive,
        // and the loop variable is gone by then.
        server.route(account.base + "/player_api.php", [account](int client, const std::string& path) {
            // The action is looked up in the full path with its query; a request with neither
            // action is the login.
            const bool categories = path.find("&action=get_live_categories") != std::string::npos;
            const bool streams = path.find("&action=get_live_streams") != std::string::npos;
            const std::string& answer = categories ? account.categories : streams ? account.streams : account.login;
            doriva::test::sendAll(client, answer.empty() ? httpAnswer(404, "", "text/plain") : answer);
        });
    }

    const struct {
        std::string server;
        std::string error;  // the start of it; empty: the channels come
        // Whether the result holds an account. It is true even for the two rows whose streams
        // fail, because the login before them succeeded and its account is kept beside the error.
        bool account;
        std::vector<std::string> groupsOfFirst;
    } table[] = {
        {server.url("/ok/"), "", true, {"News"}},
        {server.url("/nogroups"), "", true, {}},
        {server.url("/refused"), "The server refused the user name or password.", false, {}},
        {server.url("/forbidden"), "The server refused the user name or password.", false, {}},
        {server.url("/wrong"), "The server refused the user name or password.", false, {}},
        {server.url("/page"), "The server did not answer as an Xtream Codes server.", false, {}},
        {server.url("/expired"), "The account expired on 12 December 2026.", false, {}},
        {server.url("/streamsfail"), "The server answered with error 502.", true, {}},
        {server.url("/streamsjunk"), "The server did not answer as an Xtream Codes server.", true, {}},
        {server.url("/missing"), "The server answered with error 404.", false, {}},
        {"http://127.0.0.1:1", "The server cannot be reached", false, {}},
        {"gopher://127.0.0.1", "The server's address is not an http or https address.", false, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.server);
        // The null pointer means that there is no cancel flag to watch.
        const auto result = fetchXtream(XtreamLogin{row.server, "user", password, "DorivaTest/1", nullptr}, kNow);
        EXPECT_EQ(result.account.has_value(), row.account);
        // Checked for every row: the password must not show up in any message, for instance as
        // part of a quoted address.
        EXPECT_EQ(result.error.find(password), std::string::npos);
        if (!row.error.empty()) {
            // rfind with position 0 finds the text only at the very start, which makes this a
            // prefix test. The message for an unreachable server may go on with details that vary.
            EXPECT_EQ(result.error.rfind(row.error, 0), 0u) << result.error;
            EXPECT_FALSE(result.channels);
            // The checks below dereference the channels and the account, which a failed row need
            // not have.
            continue;
        }
        EXPECT_TRUE(result.error.empty()) << result.error;
        ASSERT_TRUE(result.channels);
        ASSERT_EQ(result.channels->size(), 2u);
        // Strips the trailing slash of "/ok/", so the expected addresses are built on the same
        // base as those of the fetch.
        const std::string base = *normalizedServer(row.server);
        EXPECT_EQ((*result.channels)[0]->channelName(), "One");
        EXPECT_EQ((*result.channels)[0]->channelUrl(), base + "/live/user/***/11.m3u8");
        // Index 1 is "Two", the stream listed first in the answer but sorted second. Its category
        // "1" is the one named "News"; without categories the list is empty.
        EXPECT_EQ((*result.channels)[1]->channelGroups(), row.groupsOfFirst);
        EXPECT_EQ(result.guideAddresses, std::vector<std::string>{base + "/xmltv.php?username=user&password=***"});
        EXPECT_EQ(result.account->maxConnections, 2);
        EXPECT_EQ(result.account->activeConnections, 1);
        EXPECT_EQ(result.account->serverTimeOffset, 0);
    }

    // The three requests of a fetch, with the password encoded and the user agent asked for.
    const auto heads = server.requestHeads();
    // Guards the indexing below. Those three entries belong to "/ok/" because it is the first row
    // of the table and its fetch sends login, categories and streams one after the other; another
    // first row would need another query here.
    ASSERT_GE(heads.size(), 3u);
    const std::string query = "/ok/player_api.php?username=user&password=s3cr%26t%20pass";
    EXPECT_EQ(server.requests()[0], query);
    EXPECT_EQ(server.requests()[1], query + "&action=get_live_categories");
    EXPECT_EQ(server.requests()[2], query + "&action=get_live_streams");
    EXPECT_NE(heads[0].find("User-Agent: DorivaTest/1"), std::string::npos) << heads[0];
}

TEST(XtreamClientTest, ACancelledFetchStopsAtOnce) {
    HttpTestServer server;
    // The login would succeed if it were evaluated, so the missing account below can only come
    // from the cancel flag.
    server.answer("/player_api.php", httpAnswer(200, R"({"user_info": {"auth": 1}})"));
    // Already set before the fetch begins. The login holds just a pointer to the flag, so the flag
    // has to outlive the call.
    const std::atomic<bool> cancel{true};
    const auto result = fetchXtream(XtreamLogin{server.url(""), "user", "pw", "", &cancel}, kNow);
    EXPECT_FALSE(result.account);
    EXPECT_FALSE(result.channels);
    // Cancelling has a message of its own, so a caller can tell it from a server that cannot be
    // reached.
    EXPECT_EQ(result.error, "The fetch was cancelled.");
}

}  // namespace
