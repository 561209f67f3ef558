/*
 * Logs in to a server, fetches its groups and live streams, and builds a channel list whose URLs
 * carry a mask for the password. The three requests run in a fixed order: the login decides
 * whether to go on and which extension the streams get, the groups supply names, and the streams
 * are read last with both at hand. The small answers become a tree while the streams are read
 * event by event, but both pass their values on as the same scalar type, so one set of conversions
 * serves them. A failed step leaves its sentence in the result and ends the run, except that the
 * groups may fail.
 */
#include "app/xtream/XtreamClient.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/library/PlaylistFetch.h"
#include "platform/net/HttpGet.h"

namespace app::xtream {
namespace {

using nlohmann::json;

const char* const kNotXtream = "The server did not answer as an Xtream Codes server.";
// Used both for an HTTP refusal (401 or 403) and for a login answer whose "auth" is false.
const char* const kRefused = "The server refused the user name or password.";

// Levels of arrays and objects in an answer: real ones use three; a page of '[' must not
// cost memory by the level.
constexpr int kMaxNesting = 64;
constexpr size_t kMaxAccountSize = 1024 * 1024;            // bytes: a login answer is a few hundred
constexpr size_t kMaxCategoriesSize = 8 * 1024 * 1024;     // bytes
constexpr size_t kMaxStreamsSize = 64 * 1024 * 1024;       // bytes: 100,000 streams of ~500 bytes
constexpr double kRequestTimeout = 120;                    // seconds, each request
// An offset of +05:45, for example, is 23 steps, or 20700 seconds.
constexpr int64_t kUtcOffsetStep = 15 * 60;                // seconds: time zones are whole quarters
constexpr int64_t kMaxUtcOffset = 14 * 3600;               // seconds either way

// The result is a view into the caller's text, which must outlive it. Text of blanks alone gives
// an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// One scalar of an answer, as the streaming reader and the tree both hand it over. A value of
// another kind (array, object) arrives as Missing.
struct Scalar {
    // The kind tells which one of the fields below holds the value; the others keep their
    // defaults.
    enum class Kind { Missing, Boolean, Integer, Real, Text };
    Kind kind = Kind::Missing;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

std::optional<int64_t> integerOfText(std::string_view text) {
    text = trimmed(text);
    // from_chars takes a minus sign but no plus, so "+7" needs this to read as 7.
    if (text.starts_with('+')) text.remove_prefix(1);
    int64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12a", an empty text and a value beyond 64 bits all give
    // nothing.
    if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Servers write numbers as numbers or as strings ("12", " 3 ").
std::optional<int64_t> integerOf(const Scalar& value) {
    switch (value.kind) {
    case Scalar::Kind::Integer:
        return value.integer;
    // A whole number written with a fraction part counts, so 12.0 gives 12 while 12.5 gives
    // nothing.
    case Scalar::Kind::Real:
        // 2^63 is exact in a double: anything below it converts.
        if (std::isfinite(value.real) && value.real == std::trunc(value.real) && std::abs(value.real) < 9.2e18)
            return static_cast<int64_t>(value.real);
        return std::nullopt;
    case Scalar::Kind::Text:
        return integerOfText(value.text);
    default:
        return std::nullopt;
    }
}

// 0/1, "0"/"1", true/false, "true"/"false".
std::optional<bool> flagOf(const Scalar& value) {
    if (value.kind == Scalar::Kind::Boolean) return value.boolean;
    if (value.kind == Scalar::Kind::Text) {
        const std::string word = lowercase(trimmed(value.text));
        if (word == "true") return true;
        if (word == "false") return false;
    }
    // Covers 1, 1.0 and " 1 " alike; another number, such as 2, is no flag and gives nothing.
    const auto number = integerOf(value);
    if (number && (*number == 0 || *number == 1)) return *number == 1;
    return std::nullopt;
}

// A string, trimmed; nothing for another kind or an empty one.
std::optional<std::string> textOf(const Scalar& value) {
    if (value.kind != Scalar::Kind::Text) return std::nullopt;
    const std::string_view text = trimmed(value.text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// An identifier written as a number or a string, in one spelling, so that a category's 12 and
// a stream's "12" meet.
std::optional<std::string> idOf(const Scalar& value) {
    // Going through the integer also drops leading zeros, so "012" and 12 both become "12"; an id
    // such as "news" stays as text.
    if (const auto number = integerOf(value)) return std::to_string(*number);
    return textOf(value);
}

Scalar scalarOf(const json& value) {
    Scalar scalar;
    switch (value.type()) {
    case json::value_t::boolean:
        scalar.kind = Scalar::Kind::Boolean;
        scalar.boolean = value.get<bool>();
        break;
    case json::value_t::number_integer:
        scalar.kind = Scalar::Kind::Integer;
        scalar.integer = value.get<int64_t>();
        break;
    case json::value_t::number_unsigned:
        // The parser hands over plain non-negative integers as unsigned, so this is the usual
        // path. A value above the signed range stays Missing, where a cast would turn it negative.
        if (value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            scalar.kind = Scalar::Kind::Integer;
            scalar.integer = static_cast<int64_t>(value.get<uint64_t>());
        }
        break;
    case json::value_t::number_float:
        scalar.kind = Scalar::Kind::Real;
        scalar.real = value.get<double>();
        break;
    case json::value_t::string:
        scalar.kind = Scalar::Kind::Text;
        scalar.text = value.get<std::string>();
        break;
    default:
        break;
    }
    return scalar;
}

// An absent key and a null look the same to callers: both are Missing.
Scalar member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? Scalar() : scalarOf(*found);
}

// The pointer leads into `object` and is good as long as that tree lives.
const json* memberObject(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// Whether no array or object of the text opens deeper than `limit`; strings are skipped. A
// look before building a tree, which would otherwise hold every level.
bool nestingWithin(std::string_view text, int limit) {
    // Brackets are counted, not matched: whether they pair up is left to the parser. With a limit
    // of 64 the 65th open level ends the scan.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and let its brackets be counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// A small answer (the login, the groups) as a tree; nothing for what is not JSON.
std::optional<json> readTree(const std::string& body) {
    // Must come before the parse, which would already have built the levels.
    if (!nestingWithin(body, kMaxNesting)) return std::nullopt;
    json tree = json::parse(body, nullptr, false);
    if (tree.is_discarded()) return std::nullopt;
    return tree;
}

// "2026-12-18 09:00:00" read as UTC, in unix seconds.
std::optional<int64_t> utcSecondsOfWallTime(const std::string& text) {
    // %n stores how many characters were read and does not count among the six. What follows must
    // be blank, so a trailing "Z" or "+01:00" gives nothing.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, length = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &length) != 6 ||
        !trimmed(std::string_view(text).substr(static_cast<size_t>(length))).empty())
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // ok() refuses dates such as 30 February; 60 is let through as a leap second.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    // Days since 1970 times 86400, plus the time of day: "1970-01-02 01:00:00" gives 86400 + 3600
    // = 90000.
    return sys_days(date).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
}

// "12 December 2026", in local time like the Playlists screen's other dates.
std::string dateText(int64_t seconds) {
    std::string text = fetchDateText(seconds);
    const size_t time = text.rfind(' ');
    if (time != std::string::npos) text.erase(time);
    return text;
}

// Fills in the clock fields as far as the answer allows: without a timestamp neither is set, and
// without a readable wall time the difference to our clock alone.
void readServerClock(const json& server, int64_t now, XtreamAccount& account) {
    const auto stamp = integerOf(member(server, "timestamp_now"));
    if (!stamp) return;
    // Positive when the server's clock is ahead of ours.
    account.serverTimeOffset = *stamp - now;
    const auto wall = textOf(member(server, "time_now"));
    const auto wallSeconds = wall ? utcSecondsOfWallTime(*wall) : std::nullopt;
    if (!wallSeconds) return;
    // The wall time read as UTC differs from the timestamp by the server's zone, give or take a
    // moment between the two readings, which the rounding removes: 3601 seconds is 4.001 quarters,
    // so 4, so 3600.
    const double quarters = static_cast<double>(*wallSeconds - *stamp) / kUtcOffsetStep;
    const int64_t offset = static_cast<int64_t>(std::llround(quarters)) * kUtcOffsetStep;
    // A greater distance is no time zone, so the account's offset is left as it was.
    if (std::abs(offset) <= kMaxUtcOffset) account.serverUtcOffset = offset;
}

// --- get_live_streams, read as it is parsed: the answer of 100,000 streams never becomes a tree.

// The members of one stream that matter, as read.
struct StreamFields {
    std::optional<int64_t> num;
    std::optional<int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> icon;
    std::optional<std::string> guideId;
    std::optional<std::string> category;
    std::optional<bool> archive;
    std::optional<int64_t> archiveDays;
};

// Eight characters are enough for the longer of the two prefixes.
bool isWebAddress(const std::string& text) {
    const std::string scheme = lowercase(std::string_view(text).substr(0, 8));
    if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) return false;
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and count
    // as blanks.
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

// The number stays beside the channel as an integer so that parseStreams() can sort by value; the
// channel itself gets it as text.
struct NumberedChannel {
    std::optional<int64_t> num;
    std::shared_ptr<Channel> channel;
};

// Follows the answer by depth: 1 is the list, 2 a stream in it, 3 and more whatever a stream's
// members hold. A callback that returns false stops the parse, which parseStreams() then sees as
// an incomplete answer. The server, user name and extension are kept by reference and must outlive
// the reader.
class StreamsReader final : public nlohmann::json_sax<json> {
public:
    StreamsReader(const std::vector<std::pair<std::string, std::string>>& categories, const std::string& server,
                  const std::string& userName, const std::string& extension)
        : _server(server), _userName(userName), _extension(extension) {
        // try_emplace keeps the first name when an id comes twice.
        for (const auto& [id, name] : categories)
            _groups.try_emplace(id, std::make_shared<const std::vector<std::string>>(1, name));
    }

    // Whether the answer was a list; its streams then in `found`.
    bool wasList() const { return _list && !_tooDeep; }
    // Filled in the order of the answer, which parseStreams() falls back on. To be used once
    // wasList() is true and the parse has come to its end.
    std::vector<NumberedChannel> found;

    // A null goes the way of other values, so it clears what an earlier member of the same name
    // had set.
    bool null() override { return scalar(Scalar()); }
    bool boolean(bool value) override {
        Scalar scalar;
        scalar.kind = Scalar::Kind::Boolean;
        scalar.boolean = value;
        return this->scalar(std::move(scalar));
    }
    bool number_integer(number_integer_t value) override {
        Scalar scalar;
        scalar.kind = Scalar::Kind::Integer;
        scalar.integer = value;
        return this->scalar(std::move(scalar));
    }
    bool number_unsigned(number_unsigned_t value) override {
        Scalar scalar;
        // As in scalarOf(), a value beyond the signed range is passed on as Missing.
        if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            scalar.kind = Scalar::Kind::Integer;
            scalar.integer = static_cast<int64_t>(value);
        }
        return this->scalar(std::move(scalar));
    }
    bool number_float(number_float_t value, const string_t&) override {
        Scalar scalar;
        scalar.kind = Scalar::Kind::Real;
        scalar.real = value;
        return this->scalar(std::move(scalar));
    }
    bool string(string_t& value) override {
        Scalar scalar;
        scalar.kind = Scalar::Kind::Text;
        // The parser gives the string by changeable reference, so its contents can be moved out
        // without a copy.
        scalar.text = std::move(value);
        return this->scalar(std::move(scalar));
    }
    bool binary(binary_t&) override { return scalar(Scalar()); }
    bool start_object(std::size_t) override {
        // The depth is raised first, so the tests below see the level of the object just opened.
        if (!open()) return false;
        if (_depth == 1) return false;  // an object, not a list: the wrong shape, no need to read on
        if (_depth == 2) {
            // An object at this level lies directly in the list, as an outer object was refused
            // above. The fields start empty, so nothing carries over from the stream before.
            _inStream = true;
            _stream = StreamFields();
        } else if (_depth == 3 && _inStream) {
            field(Scalar());  // a member that is an object is no value of ours
        }
        return true;
    }
    bool key(string_t& value) override {
        // Keys inside a nested object are passed over, or they would replace the name of the
        // stream's own member.
        if (_depth == 2 && _inStream) _key = std::move(value);
        return true;
    }
    bool end_object() override {
        // The depth still includes the object being closed, so this has to come before it is
        // lowered.
        if (_depth == 2 && _inStream) {
            finishStream();
            _inStream = false;
        }
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        if (!open()) return false;
        if (_depth == 1) _list = true;
        // An array as a member counts as Missing; its elements lie at depth 3, where scalar()
        // passes them over.
        if (_depth == 3 && _inStream) field(Scalar());
        return true;
    }
    bool end_array() override {
        --_depth;
        return true;
    }
    // Returning false makes a syntax error end the parse with a false result instead of an
    // exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool open() {
        // The same limit as for trees, checked on the way because this answer is not scanned
        // beforehand.
        if (++_depth > kMaxNesting) {
            _tooDeep = true;
            return false;
        }
        return true;
    }

    bool scalar(Scalar value) {
        if (_depth == 0) return false;  // a lone scalar is no list
        if (_depth == 2 && _inStream) field(std::move(value));
        return true;
    }

    // Converts at once and keeps the result, so members with other names, however long, are
    // dropped as soon as they are read. A value that cannot be converted leaves its field empty.
    void field(Scalar value) {
        if (_key == "num") {
            _stream.num = integerOf(value);
        } else if (_key == "stream_id") {
            _stream.id = integerOf(value);
        } else if (_key == "name") {
            _stream.name = textOf(value);
        } else if (_key == "stream_type") {
            _stream.type = textOf(value);
        } else if (_key == "stream_icon") {
            _stream.icon = textOf(value);
        } else if (_key == "epg_channel_id") {
            _stream.guideId = textOf(value);
        } else if (_key == "category_id") {
            _stream.category = idOf(value);
        } else if (_key == "tv_archive") {
            _stream.archive = flagOf(value);
        } else if (_key == "tv_archive_duration") {
            _stream.archiveDays = integerOf(value);
        }
    }

    void finishStream() {
        StreamFields& stream = _stream;
        // A stream needs an id of 0 or more and a name; a blank name arrives here as none. Others
        // are skipped without failing the list.
        if (!stream.id || *stream.id < 0 || !stream.name) return;
        // A stream that names no type is taken as live.
        if (stream.type && *stream.type != "live") return;
        auto channel = std::make_shared<Channel>();
        const std::string id = std::to_string(*stream.id);
        channel->setChannelId(id);
        // The fields may be moved from, since they are reset when the next stream starts.
        channel->setChannelName(std::move(stream.name));
        if (stream.num) channel->setChannelNumber(std::to_string(*stream.num));
        if (stream.icon && isWebAddress(*stream.icon)) channel->setChannelLogo(std::move(stream.icon));
        channel->setChannelGuideId(std::move(stream.guideId));
        if (stream.category) {
            // An id that the groups do not list leaves the channel without a group, as happens to
            // all of them when the groups could not be fetched.
            const auto group = _groups.find(*stream.category);
            if (group != _groups.end()) channel->setChannelGroups(group->second);
        }
        channel->setChannelUrl(maskedStreamUrl(_server, _userName, id, _extension));
        // The flag decides, not the duration: 7 days without the flag give no catch-up. With the
        // flag, 7 becomes "7", and a missing, zero or negative duration becomes an empty text.
        if (stream.archive.value_or(false)) {
            const int64_t days = stream.archiveDays.value_or(0);
            channel->setChannelCatchup(ChannelCatchup{"xc", std::string(), days > 0 ? std::to_string(days) : ""});
        }
        found.push_back(NumberedChannel{stream.num, std::move(channel)});
    }

    const std::string& _server;
    const std::string& _userName;
    const std::string& _extension;
    // One list per category, shared by its channels.
    std::unordered_map<std::string, std::shared_ptr<const std::vector<std::string>>> _groups;
    int _depth = 0;
    bool _list = false;
    bool _tooDeep = false;
    bool _inStream = false;
    // The name of the stream member whose value comes next.
    std::string _key;
    StreamFields _stream;
};

}  // namespace

std::optional<std::string> normalizedServer(const std::string& typed) {
    std::string_view text = trimmed(typed);
    if (text.empty()) return std::nullopt;
    // Blanks at the ends are already gone, so one found here is inside the address. Bytes from
    // 0x80 up are let through.
    if (std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        return std::nullopt;
    std::string scheme = "http";
    // An address without "://" is taken as http; other schemes are refused.
    if (const size_t mark = text.find("://"); mark != std::string_view::npos) {
        scheme = lowercase(text.substr(0, mark));
        if (scheme != "http" && scheme != "https") return std::nullopt;
        text.remove_prefix(mark + 3);
    }
    // A base takes a path only; credentials in it would be kept and shown.
    if (text.find_first_of("?#@\\") != std::string_view::npos) return std::nullopt;
    const size_t slash = text.find('/');
    // Without a slash the position is npos, and the authority is all of the text.
    const std::string_view authority = text.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    std::string_view host = authority;
    std::string_view port;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        // An IPv6 address has colons of its own, so the port is looked for after the bracket:
        // "[::1]:80" gives the host "[::1]" and the port "80". A position below 2 means empty
        // brackets.
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            hasPort = true;
            port = rest.substr(1);
        }
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // An IPv6 address without brackets does not get through: "::1" leaves an empty host, and
        // "fe80::1" leaves ":1" as its port, which is not all digits.
        host = authority.substr(0, colon);
        hasPort = true;
        port = authority.substr(colon + 1);
    }
    if (host.empty() || (!host.starts_with('[') && host.find_first_of("[]") != std::string_view::npos))
        return std::nullopt;
    std::string base = scheme + "://" + lowercase(host);
    if (hasPort) {
        // A colon with nothing after it is refused. Five digits are enough for 65535.
        const bool digits = !port.empty() && port.size() <= 5 &&
                            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto number = digits ? integerOfText(port) : std::nullopt;
        if (!number || *number < 1 || *number > 65535) return std::nullopt;
        base += ":" + std::to_string(*number);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    base += path;
    return base;
}

std::string apiUrl(const std::string& server, const std::string& userName, const std::string& password,
                   const std::string& action) {
    // `server` must come from normalizedServer(), without a slash at its end. The result holds the
    // real password, unlike the masked URLs below.
    std::string url = server + "/player_api.php?username=" + platform::percentEncode(userName) +
                      "&password=" + platform::percentEncode(password);
    // Without an action the server answers with the account itself, which is how the login is
    // checked.
    if (!action.empty()) url += "&action=" + platform::percentEncode(action);
    return url;
}

// percentEncode leaves only unreserved characters, so a user name never reads as the mask.
std::string maskedStreamUrl(const std::string& server, const std::string& userName, const std::string& streamId,
                            const std::string& extension) {
    // The form CredentialVault::complete() knows, with the mask right after the user. The id and
    // extension are not encoded: fetchXtream() passes an extension from streamExtension(), and the
    // ids are written from integers.
    return server + "/live/" + platform::percentEncode(userName) + "/" + kMaskedPassword + "/" + streamId + "." +
           extension;
}

std::string maskedGuideUrl(const std::string& server, const std::string& userName) {
    // The mask goes in unencoded as the query's password, where CredentialVault::complete() looks
    // for it by name.
    return server + "/xmltv.php?username=" + platform::percentEncode(userName) + "&password=" + kMaskedPassword;
}

std::string streamExtension(const XtreamAccount& account) {
    bool ts = false;
    bool m3u8 = false;
    for (const auto& format : account.allowedOutputs) {
        const std::string name = lowercase(trimmed(format));
        ts = ts || name == "ts";
        m3u8 = m3u8 || name == "m3u8";
    }
    // "ts" wins when both are allowed and is also the choice when neither is listed; "m3u8" is
    // taken when it is there without "ts".
    return m3u8 && !ts ? "m3u8" : "ts";
}

std::optional<XtreamAccount> parseAccount(const std::string& body, int64_t now, std::string& error) {
    const auto tree = readTree(body);
    // Points into `tree`, which therefore has to stay alive to the end of the function.
    const json* user = tree && tree->is_object() ? memberObject(*tree, "user_info") : nullptr;
    if (!user) {
        error = kNotXtream;
        return std::nullopt;
    }
    // An explicit false refuses the login. A missing or unreadable "auth" does not, and the other
    // members decide.
    if (const auto auth = flagOf(member(*user, "auth")); auth && !*auth) {
        error = kRefused;
        return std::nullopt;
    }
    XtreamAccount account;
    account.status = textOf(member(*user, "status")).value_or("");
    // 0 or null: an account that never expires.
    if (const auto expiry = integerOf(member(*user, "exp_date")); expiry && *expiry > 0) account.expiry = expiry;
    const std::string status = lowercase(account.status);
    // Tested before the expiry, so a banned account whose date has also passed is reported as
    // banned.
    if (status == "banned" || status == "disabled") {
        error = "The account is " + status + ".";
        return std::nullopt;
    }
    // The second of the expiry itself already counts as expired. The date and the status are
    // checked separately, as either may be missing; the date gives the fuller sentence.
    const bool expired = account.expiry && *account.expiry <= now;
    if (expired || status == "expired") {
        error = expired ? "The account expired on " + dateText(*account.expiry) + "." : "The account has expired.";
        return std::nullopt;
    }
    account.maxConnections = integerOf(member(*user, "max_connections"));
    account.activeConnections = integerOf(member(*user, "active_cons"));
    account.trial = flagOf(member(*user, "is_trial")).value_or(false);
    // Entries that are no text are skipped. Without a list the outputs stay empty, and
    // streamExtension() then gives "ts".
    if (const auto formats = user->find("allowed_output_formats"); formats != user->end() && formats->is_array()) {
        for (const auto& format : *formats)
            if (auto name = textOf(scalarOf(format))) account.allowedOutputs.push_back(std::move(*name));
    }
    // An answer without this part is still a good account; its clock fields are simply not set.
    if (const json* server = memberObject(*tree, "server_info")) readServerClock(*server, now, account);
    return account;
}

// An answer that cannot be read gives an empty list, the same as a server without groups. The
// order of the answer is kept.
std::vector<std::pair<std::string, std::string>> parseCategories(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> categories;
    const auto tree = readTree(body);
    if (!tree || !tree->is_array()) return categories;
    std::unordered_set<std::string> seen;
    for (const auto& entry : *tree) {
        if (!entry.is_object()) continue;
        auto id = idOf(member(entry, "category_id"));
        auto name = textOf(member(entry, "category_name"));
        // The id is noted as seen once the entry has a name too, so a nameless entry does not keep
        // out a later one with the same id. Of two named ones the first stays.
        if (id && name && seen.insert(*id).second) categories.emplace_back(std::move(*id), std::move(*name));
    }
    return categories;
}

std::optional<ChannelList> parseStreams(const std::string& body,
                                        const std::vector<std::pair<std::string, std::string>>& categories,
                                        const std::string& server, const std::string& userName,
                                        const std::string& extension) {
    StreamsReader reader(categories, server, userName, extension);
    bool complete = false;
    try {
        complete = json::sax_parse(body, &reader);
    } catch (const json::exception&) {
        complete = false;
    }
    // An answer cut off halfway gives nothing, not the streams read so far. An empty list is a
    // valid answer and gives an empty channel list.
    if (!complete || !reader.wasList()) return std::nullopt;
    auto& found = reader.found;
    // The server's numbering when it numbers every stream once; else its order.
    const bool numbered = std::all_of(found.begin(), found.end(), [](const auto& entry) { return entry.num.has_value(); });
    // A single stream without a number is enough to keep the order of the answer.
    if (numbered) {
        std::vector<int64_t> numbers;
        numbers.reserve(found.size());
        for (const auto& entry : found) numbers.push_back(*entry.num);
        std::sort(numbers.begin(), numbers.end());
        // After sorting, equal numbers are neighbours. 3, 1, 2 is put in order; 1, 1, 2 has a
        // repeat and leaves the streams as they came. As no two are equal, the sort need not be a
        // stable one.
        if (std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return *a.num < *b.num; });
    }
    ChannelList channels;
    channels.reserve(found.size());
    for (auto& entry : found) channels.push_back(std::move(entry.channel));
    return channels;
}

// Blocks for up to three requests, so it belongs on a background thread. Input that cannot work is
// refused before the first of them.
XtreamFetchResult fetchXtream(const XtreamLogin& login, int64_t now) {
    XtreamFetchResult result;
    const auto server = normalizedServer(login.server);
    if (!server) {
        result.error = "The server's address is not an http or https address.";
        return result;
    }
    // Blanks alone count as missing, but a name with blanks around it is sent as typed.
    if (trimmed(login.userName).empty()) {
        result.error = "The user name is missing.";
        return result;
    }
    // The address holds the password: it goes to libcurl and nowhere else.
    const auto get = [&](const std::string& action, size_t limit) {
        platform::HttpGetOptions options;
        options.timeout = kRequestTimeout;
        options.maxBodySize = limit;
        options.cancel = login.cancel;
        options.userAgent = login.userAgent;
        return platform::httpGetWithResult(apiUrl(*server, login.userName, login.password, action), options);
    };
    // HttpGet's sentences never quote the address, so they hold no password.
    const auto failure = [&](const platform::HttpGetResult& answer) -> std::string {
        // Asked first, so that a cancelled request keeps its own message instead of being blamed
        // on the server.
        if (login.cancel && login.cancel->load()) return answer.error;
        if (answer.status == 401 || answer.status == 403) return kRefused;
        return answer.error.empty() ? "The server cannot be reached." : answer.error;
    };

    const auto accountAnswer = get("", kMaxAccountSize);
    if (!accountAnswer.body) {
        result.error = failure(accountAnswer);
        return result;
    }
    // The error is written when no account comes back, so it can go straight into the result.
    result.account = parseAccount(*accountAnswer.body, now, result.error);
    if (!result.account) return result;
    const std::string extension = streamExtension(*result.account);

    // The groups are a nicety: a server that fails them still gives its channels.
    std::vector<std::pair<std::string, std::string>> categories;
    if (const auto answer = get("get_live_categories", kMaxCategoriesSize); answer.body) {
        categories = parseCategories(*answer.body);
    } else if (login.cancel && login.cancel->load()) {
        // A cancelled request is not a server without groups: going on would start the largest of
        // the three downloads.
        result.error = answer.error;
        return result;
    }

    auto streamsAnswer = get("get_live_streams", kMaxStreamsSize);
    if (!streamsAnswer.body) {
        result.error = failure(streamsAnswer);
        return result;
    }
    result.channels = parseStreams(*streamsAnswer.body, categories, *server, login.userName, extension);
    // Lets go of the text, which may be up to 64 MiB, as soon as the channels are built.
    streamsAnswer.body.reset();
    if (!result.channels) {
        // The account stays in the result although the channels are missing.
        result.error = kNotXtream;
        return result;
    }
    // Carries the mask like the channels' URLs, so it needs CredentialVault::complete() before it
    // is opened.
    result.guideAddresses.push_back(maskedGuideUrl(*server, login.userName));
    return result;
}

}  // namespace app::xtream
