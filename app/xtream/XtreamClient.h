#pragma once
// Reading an Xtream Codes provider: a server address, a user name and a password instead of a
// playlist's address.
//
//   SERVER/player_api.php?username=U&password=P                          the account and server
//   SERVER/player_api.php?username=U&password=P&action=get_live_categories   the groups
//   SERVER/player_api.php?username=U&password=P&action=get_live_streams      the channels
//   SERVER/live/U/P/STREAM_ID.EXT        a channel (EXT "ts", or "m3u8" when the account's
//                                        allowed outputs name only that)
//   SERVER/xmltv.php?username=U&password=P                                the guide
//   SERVER/timeshift/U/P/MINUTES/YYYY-MM-DD:HH-MM/STREAM_ID.EXT          catch-up (CatchupUrl.h)
//
// What the client keeps holds no password: the channels' URLs and the guide's address carry
// kMaskedPassword where the password goes, and are completed only when opened
// (CredentialVault.h). Answers are checked for shape: a member of the wrong type is taken as
// missing, numbers written as strings are read as numbers, an answer that is not JSON (an
// HTML or login page) is told as such.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Channel.h"

namespace app::xtream {

inline constexpr const char* kMaskedPassword = "***";

struct XtreamLogin {
    std::string server;    // "http://host:port", maybe with a path and a trailing '/'
    std::string userName;
    std::string password;
    std::string userAgent;  // empty: the default
    const std::atomic<bool>* cancel = nullptr;
};

// user_info and server_info of player_api.php, as far as given.
struct XtreamAccount {
    std::string status;                      // "Active", "Expired", "Banned", "Disabled", ...
    std::optional<int64_t> expiry;           // unix seconds; none: never expires
    std::optional<int64_t> maxConnections;
    std::optional<int64_t> activeConnections;
    bool trial = false;
    std::vector<std::string> allowedOutputs;  // "m3u8", "ts", ...
    std::optional<int64_t> serverTimeOffset;  // server's clock minus ours, seconds
    int64_t serverUtcOffset = 0;              // seconds east of UTC of the server's wall clock
    bool operator==(const XtreamAccount&) const = default;
};

struct XtreamFetchResult {
    std::optional<XtreamAccount> account;    // set once the login was accepted
    std::optional<ChannelList> channels;     // set when the channels were read (maybe none)
    std::vector<std::string> guideAddresses;  // the masked xmltv.php address
    std::string error;                        // in words; set when the fetch failed
};

// The server as typed, made a base: a scheme added when missing ("http://"), the trailing '/'
// taken off. Nothing for what cannot be one (empty, another scheme, blanks, no host).
std::optional<std::string> normalizedServer(const std::string& typed);

// Logs in, reads the groups and the channels. `now` (unix seconds) judges the expiry and the
// server's clock. The error is a sentence for the user without the password; `account` is
// set once the login was accepted, even when the channels then fail. Groups that cannot be
// read leave the channels without groups. Blocks the calling thread; any thread.
XtreamFetchResult fetchXtream(const XtreamLogin& login, int64_t now);

// --- the pieces, for the tests and the sample service's checks
// The API's address for `action` (empty: the login itself), with the password in it: only
// for the request, never kept or logged.
std::string apiUrl(const std::string& server, const std::string& userName, const std::string& password,
                   const std::string& action);
// The login's answer; nothing with `error` set when it refuses or is not an answer.
std::optional<XtreamAccount> parseAccount(const std::string& body, int64_t now, std::string& error);
// category_id -> category_name, in the answer's order.
std::vector<std::pair<std::string, std::string>> parseCategories(const std::string& body);
// The channels of get_live_streams, in order (by "num" when every stream has a distinct one,
// else as answered), their URLs masked, their groups from the categories, tv_archive as
// catch-up "xc" with tv_archive_duration days. Streams without an id or a name, and those of
// a stream_type other than "live", are skipped. Read as it is parsed, never as a tree; nothing
// for an answer that is not a JSON array or nests deeper than 64 levels.
std::optional<ChannelList> parseStreams(const std::string& body,
                                        const std::vector<std::pair<std::string, std::string>>& categories,
                                        const std::string& server, const std::string& userName,
                                        const std::string& extension);
// "ts", or "m3u8" when the account allows only that.
std::string streamExtension(const XtreamAccount& account);
// SERVER/live/USER/***/ID.EXT and SERVER/xmltv.php?username=USER&password=***.
std::string maskedStreamUrl(const std::string& server, const std::string& userName, const std::string& streamId,
                            const std::string& extension);
std::string maskedGuideUrl(const std::string& server, const std::string& userName);

}  // namespace app::xtream
