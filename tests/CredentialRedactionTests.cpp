#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/ConsoleLog.h"
#include "platform/foundation/CredentialRedaction.h"
#include "tests/support/TestSupport.h"

namespace {

using platform::mayHoldCredentials;
using platform::redactCredentials;

struct RedactionCase {
    const char* text;
    const char* expected;
};

const RedactionCase kCases[] = {
    // userinfo
    {"http://alice:s3cret@example.com/live.m3u8", "http://alice:***@example.com/live.m3u8"},
    {"rtsp://cam:p%40ss@10.0.0.2:554/stream", "rtsp://cam:***@10.0.0.2:554/stream"},
    {"opening 'https://u:a:b@c@host:8080?x=1' now", "opening 'https://u:***@host:8080?x=1' now"},
    {"http://alice@example.com/", "http://alice@example.com/"},
    {"http://alice:@example.com/", "http://alice:@example.com/"},
    {"http://example.com:8080/a@b", "http://example.com:8080/a@b"},
    {"two http://a:1@h and ftp://b:2@k.", "two http://a:***@h and ftp://b:***@k."},
    {"x://y://u:p@h/", "x://y://u:***@h/"},
    // query parameters, any case, any place in the query
    {"http://h/player_api.php?username=bob&password=hunter2&action=get_live_streams",
     "http://h/player_api.php?username=bob&password=***&action=get_live_streams"},
    {"xmltv.php?username=bob&password=hunter2", "xmltv.php?username=bob&password=***"},
    {"http://h/a?PASS=x#frag", "http://h/a?PASS=***#frag"},
    {"http://h/a?Passwd=x&pwd=y", "http://h/a?Passwd=***&pwd=***"},
    {"\"http://h/a?pwd=abc def\"", "\"http://h/a?pwd=*** def\""},
    {"http://h/a?password=&x=1", "http://h/a?password=&x=1"},
    {"http://h/a?passport=1&pw=2&mypassword=3&password_hint=4",
     "http://h/a?passport=1&pw=2&mypassword=3&password_hint=4"},
    {"password=plain text is not a URL", "password=plain text is not a URL"},
    // Xtream Codes paths
    {"http://h:8080/live/bob/hunter2/1234.ts", "http://h:8080/live/bob/***/1234.ts"},
    {"http://h/timeshift/bob/hunter2/120/2024-05-01:20-00/7.ts",
     "http://h/timeshift/bob/***/120/2024-05-01:20-00/7.ts"},
    {"/movie/bob/pw/9.mkv and /series/bob/pw/10.mp4", "/movie/bob/***/9.mkv and /series/bob/***/10.mp4"},
    {"http://h/LIVE/bob/pw/1.ts", "http://h/LIVE/bob/***/1.ts"},
    {"http://h/live/bob/1.ts", "http://h/live/bob/1.ts"},
    {"http://h/live//pw/1.ts", "http://h/live//pw/1.ts"},
    {"http://h/olive/bob/pw/1.ts", "http://h/olive/bob/pw/1.ts"},
    {"see /live/bob/pw", "see /live/bob/pw"},
    // everything at once, and text with nothing to hide
    {"Error when loading first segment 'http://u:p@h/live/bob/pw/1.ts?token=t&pass=q'",
     "Error when loading first segment 'http://u:***@h/live/bob/***/1.ts?token=t&pass=***'"},
    {"video codec size: 64:48 fps: 25.000 tb: 0.040000", "video codec size: 64:48 fps: 25.000 tb: 0.040000"},
    {"", ""},
    {"://", "://"},
    {"http://u:***@h/live/bob/***/1.ts", "http://u:***@h/live/bob/***/1.ts"},
};

TEST(CredentialRedaction, MasksPasswordsInUrlsAndNothingElse) {
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.text);
        const std::string redacted = redactCredentials(row.text);
        EXPECT_EQ(redacted, row.expected);
        // The quick look never lets through a text that would have been masked.
        if (redacted != row.text) {
            EXPECT_TRUE(mayHoldCredentials(row.text));
        }
    }
    EXPECT_FALSE(mayHoldCredentials("video codec size: 64:48 fps: 25.000 tb: 0.040000"));
    EXPECT_FALSE(mayHoldCredentials("opened /home/user/film.mkv?"));
}

TEST(CredentialRedaction, HostileTextTakesLinearTime) {
    // Shapes that would make a backtracking matcher go quadratic or worse.
    const size_t n = 200000;
    const std::string shapes[] = {
        [&] { std::string s; while (s.size() < n) s += "http://"; return s; }(),
        "http://" + std::string(n, 'a'),
        [&] { std::string s; while (s.size() < n) s += "/live/a"; return s; }(),
        [&] { std::string s; while (s.size() < n) s += "&passwor"; return s; }(),
        [&] { std::string s = "http://"; while (s.size() < n) s += "u:p@"; return s; }(),
    };
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : shapes) {
        const std::string redacted = redactCredentials(text);
        EXPECT_LE(redacted.size(), text.size() + 3);
    }
    // Linear: well under a second on any machine (quadratic would take minutes).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Many "u:p@" in one authority: everything up to the last '@' after the first ':' goes.
    EXPECT_EQ(redactCredentials("http://u:p@u:p@h"), "http://u:***@h");
}

TEST(CredentialRedaction, ConsoleLinesAreMasked) {
    doriva::test::ConsoleCapture log;
    platform::consoleLog("refused to open %s: %s", "http://h/live/bob/hunter2/1.ts", "not allowed");
    platform::consoleLog("plain %d", 1);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"refused to open http://h/live/bob/***/1.ts: not allowed", "plain 1"}));
}

}  // namespace
