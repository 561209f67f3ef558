// The Xtream Codes endpoint of the service, in process on a virtual clock: the account, the
// categories and streams, the live playlists and the guide, refusals, the options that turn it
// on, and the password kept out of the request log.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/channels/ServedChannels.h"
#include "tools/channels/ChannelsOptions.h"
#include "tools/channels/XtreamApi.h"

using namespace channels;
using doriva::test::ServedChannels;

namespace {

// Exercises a provider-style HTTP API end to end, then checks the two parsers and the option
// handling behind it as plain functions. The fixture's configure hands the server an account
// before the base SetUp binds and loads it, so requests in the fixture's tests meet a server that
// already knows its one user. JSON answers come through json, other bodies and bare statuses
// through the inherited get and status. The virtual clock stands still during these tests, which
// lets timestamps be compared exactly. One test uses the base fixture directly to see the server
// with no account set.
class XtreamServerTest : public ServedChannels {
protected:
    // No action parameter, so this is the login request; the tests append "&action=..." to it for
    // the other answers.
    static constexpr const char* kApi = "/player_api.php?username=viewer&password=pa55";

    void configure(ChannelServer& server) override { server.setXtream({"viewer", "pa55"}); }

    // Gives a null value when the request fails, the status is not 200 or the content type
    // differs. A body that does not parse gives a discarded value, since exceptions are switched
    // off. Neither is an object or an array, so the type checks in the tests stop there.
    nlohmann::json json(const std::string& path) const {
        const auto answer = get(path);
        if (!answer || answer->status != 200 || answer->get_header_value("Content-Type") != "application/json") {
            return nullptr;
        }
        return nlohmann::json::parse(answer->body, nullptr, false);
    }
};

// Numbers are written as such servers write them: some as numbers, some as strings.
TEST_F(XtreamServerTest, TheLoginAnswersTheAccountAndTheServer) {
    const nlohmann::json account = json(kApi);
    ASSERT_TRUE(account.is_object()) << account;
    const nlohmann::json& user = account["user_info"];
    EXPECT_EQ(user["username"], "viewer");
    EXPECT_EQ(user["password"], "pa55");
    EXPECT_EQ(user["auth"], 1);
    EXPECT_EQ(user["status"], "Active");
    // Thirty days after the frozen wall clock: 1780315200 + 2592000 = 1782907200, sent as a
    // string.
    EXPECT_EQ(user["exp_date"], std::to_string(kWall + 30 * 86400));
    EXPECT_EQ(user["is_trial"], "0");
    EXPECT_EQ(user["active_cons"], "0");
    EXPECT_EQ(user["max_connections"], "2");
    EXPECT_EQ(user["allowed_output_formats"], nlohmann::json::array({"m3u8"}));
    const nlohmann::json& server = account["server_info"];
    EXPECT_EQ(server["url"], "tv.example");
    EXPECT_EQ(server["port"], "8080");
    EXPECT_EQ(server["server_protocol"], "http");
    EXPECT_EQ(server["timezone"], "UTC");
    // A number here, unlike exp_date, and exact because nothing advances the clock between SetUp
    // and the request.
    EXPECT_EQ(server["timestamp_now"], kWall);
    EXPECT_EQ(server["time_now"], "2026-06-01 12:00:00");
}

TEST_F(XtreamServerTest, CategoriesAndStreamsAreTheLiveHlsChannels) {
    // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter,
    // while the order of the categories and the type of each value do: the id is the string "1",
    // the parent the number 0.
    EXPECT_EQ(json(std::string(kApi) + "&action=get_live_categories"), nlohmann::json::parse(R"([
        {"category_id": "1", "category_name": "Test", "parent_id": 0},
        {"category_id": "2", "category_name": "Radio", "parent_id": 0}])"));

    const nlohmann::json streams = json(std::string(kApi) + "&action=get_live_streams");
    ASSERT_TRUE(streams.is_array()) << streams;
    const struct {
        const char* name;
        const char* id;
        const char* category;
        // Serves for both tv_archive and tv_archive_duration, which are equal for these channels:
        // 1 and 1 with an archive, 0 and 0 without.
        int archive;
    } expected[] = {
        {"Doriva Test Card", "test-card", "1", 1},
        {"Doriva Radio", "radio", "2", 1},
        {"Doriva Sync Test", "sync-test", "1", 0},
    };
    // Fatal, because the loop below indexes streams by the rows of the table.
    ASSERT_EQ(streams.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const nlohmann::json& stream = streams[i];
        EXPECT_EQ(stream["num"], i + 1);
        // Ids count from 1 in list order, so the first row is stream 1 and its playlist below is
        // /live/viewer/pa55/1.m3u8.
        EXPECT_EQ(stream["stream_id"], i + 1);
        EXPECT_EQ(stream["name"], expected[i].name);
        EXPECT_EQ(stream["stream_type"], "live");
        EXPECT_EQ(stream["epg_channel_id"], expected[i].id);
        EXPECT_EQ(stream["stream_icon"], std::string(kBase) + "/logos/logo-" + expected[i].id + ".png");
        EXPECT_EQ(stream["added"], "1766000000");
        EXPECT_EQ(stream["category_id"], expected[i].category);
        EXPECT_EQ(stream["tv_archive"], expected[i].archive);
        EXPECT_EQ(stream["tv_archive_duration"], expected[i].archive);

        // Its live playlist, whose segments are named absolutely and are there.
        const std::string live = "/live/viewer/pa55/" + std::to_string(i + 1) + ".m3u8";
        const auto playlist = get(live);
        ASSERT_TRUE(playlist && playlist->status == 200);
        const std::string prefix = std::string(kBase) + "/live/" + expected[i].id + "/";
        // The leading newline ties the match to the start of a line, so the same text inside a tag
        // would not count.
        const size_t segment = playlist->body.find("\n" + prefix);
        ASSERT_NE(segment, std::string::npos) << playlist->body;
        // The match is at the newline, so the URL starts one further on. With newlines at 40 and
        // 90 it starts at 41 and has 90 - 40 - 1 = 49 characters. Without a closing newline the
        // count is huge and substr stops at the end of the body.
        const std::string url = playlist->body.substr(segment + 1, playlist->body.find('\n', segment + 1) - segment - 1);
        // The URL names tv.example, which is not looked up: get strips kBase and asks the local
        // server for the path.
        EXPECT_EQ(status(url), 200) << url;
    }
    // Films, series and the rest: none.
    EXPECT_EQ(json(std::string(kApi) + "&action=get_vod_streams"), nlohmann::json::array());
}

TEST_F(XtreamServerTest, WrongCredentialsAreRefusedAndOnlyPlaylistsAreOffered) {
    // A wrong or missing name or password gives 401 on each kind of path. With the right ones, a
    // path that names nothing gives 404: another extension, an id past the three channels, or
    // "01", which is not taken as 1.
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/player_api.php?username=viewer&password=guess", 401},
        {"/player_api.php?username=viewer", 401},
        {"/player_api.php?username=other&password=pa55&action=get_live_streams", 401},
        {"/player_api.php", 401},
        {"/xmltv.php?username=viewer&password=guess", 401},
        {"/live/viewer/guess/1.m3u8", 401},
        {"/live/other/pa55/1.m3u8", 401},
        {"/live/viewer/pa55/1.ts", 404},  // only m3u8 is offered
        {"/live/viewer/pa55/4.m3u8", 404},
        {"/live/viewer/pa55/01.m3u8", 404},
        {"/xmltv.php?username=viewer&password=pa55", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = get(c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status == 401) {
            // Compared as JSON, so the formatting of the refusal is free to change. A body that
            // does not parse fails the comparison without throwing.
            EXPECT_EQ(nlohmann::json::parse(answer->body, nullptr, false), nlohmann::json::parse(kXtreamRefusal));
        }
    }
    const auto guide = get("/xmltv.php?username=viewer&password=pa55");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->get_header_value("Content-Type"), "application/xml");
    // The guide behind the account is byte for byte the one served at /guide.xml without
    // credentials.
    EXPECT_EQ(guide->body, get("/guide.xml")->body);
}

// Runs on the base fixture, whose configure does nothing. The same credentials that work above now
// give 404 rather than 401, as if the paths did not exist.
TEST_F(ServedChannels, TheXtreamEndpointIsOffWithoutAnAccount) {
    for (const char* path : {"/player_api.php?username=viewer&password=pa55", "/xmltv.php?username=viewer&password=pa55",
                             "/live/viewer/pa55/1.m3u8"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(status(path), 404);
    }
}

TEST(XtreamApiTest, RequestTargetsAreLoggedWithoutThePassword) {
    // The parameter name matches in any letter case and keeps its spelling, and an empty value is
    // masked too. In a path it is the segment after the user that goes, so the shorter channel
    // paths stay as they are. A longer name such as passwordless does not match.
    const struct {
        const char* target;
        const char* logged;
    } cases[] = {
        {"/player_api.php?username=u&password=secret", "/player_api.php?username=u&password=***"},
        {"/player_api.php?PassWord=secret&action=get_live_streams", "/player_api.php?PassWord=***&action=get_live_streams"},
        {"/xmltv.php?password=&username=u", "/xmltv.php?password=***&username=u"},
        {"/live/u/secret/1.m3u8", "/live/u/***/1.m3u8"},
        {"/timeshift/u/secret/60/2026-06-01:11-00/1.m3u8", "/timeshift/u/***/60/2026-06-01:11-00/1.m3u8"},
        {"/live/u/secret/1.m3u8?password=secret", "/live/u/***/1.m3u8?password=***"},
        // The service's own paths carry nothing to hide.
        {"/live/test-card/12.ts", "/live/test-card/12.ts"},
        {"/live/test-card/index.m3u8?utc=1&lutc=2", "/live/test-card/index.m3u8?utc=1&lutc=2"},
        {"/live/radio/archive.m3u8?start=1&end=2", "/live/radio/archive.m3u8?start=1&end=2"},
        {"/passwords?passwordless=1", "/passwords?passwordless=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(maskedRequestTarget(c.target), c.logged);
    }
}

TEST(XtreamApiTest, TimeshiftStartsAreUtcMinutes) {
    // The form is YYYY-MM-DD:HH-MM, with real calendar dates: 29 February 2024 passes, 31 June
    // does not, nor does hour 24. "2026-6-01:11-000" has the same 16 characters as a valid text,
    // so a check on length alone would let it through.
    const struct {
        const char* text;
        std::optional<int64_t> start;
    } cases[] = {
        {"2026-06-01:11-00", 1780311600},
        {"2026-06-01:00-00", 1780272000},
        {"2024-02-29:23-59", 1709251140},
        {"2026-06-31:11-00", std::nullopt},
        {"2026-06-01:24-00", std::nullopt},
        {"2026-06-01:11:00", std::nullopt},
        {"2026-6-01:11-000", std::nullopt},
        {"2026-06-01 11-00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Optionals are compared whole: a refused text must give no value, not zero.
        EXPECT_EQ(parseTimeshiftStart(c.text), c.start);
    }
}

TEST(ChannelsOptionsTest, TheXtreamAccountNeedsBothItsNameAndItsPassword) {
    // Having neither option is valid and leaves the account empty. Both must otherwise be given,
    // in any order and in either the "--name value" or the "--name=value" form. An empty user name
    // counts as missing, and an option at the end without its value is an error.
    const struct {
        std::vector<std::string> args;
        const char* user;      // nullptr: a usage error
        const char* password;
    } cases[] = {
        {{}, "", ""},
        {{"--xtream-user", "viewer", "--xtream-password", "pa55"}, "viewer", "pa55"},
        {{"--xtream-password=pa55", "--small", "--xtream-user=viewer"}, "viewer", "pa55"},
        {{"--xtream-user", "viewer"}, nullptr, nullptr},
        {{"--xtream-password", "pa55"}, nullptr, nullptr},
        {{"--xtream-user", "", "--xtream-password", "pa55"}, nullptr, nullptr},
        {{"--xtream-user", "viewer", "--xtream-password"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ChannelsParseResult parsed = parseChannelsOptions(c.args);
        if (c.user == nullptr) {
            EXPECT_FALSE(parsed.options);
            // The shared prefix is enough, since the message may name either option.
            EXPECT_NE(parsed.error.find("--xtream-"), std::string::npos) << parsed.error;
            continue;
        }
        // Fatal, because the options are dereferenced next.
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->xtreamUser, c.user);
        EXPECT_EQ(parsed.options->xtreamPassword, c.password);
    }
    EXPECT_NE(channelsUsage("doriva-channels").find("--xtream-user USER --xtream-password PASS"), std::string::npos);
}

}  // namespace
