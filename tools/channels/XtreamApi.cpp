/*
 * Answers a player's account, category and stream list requests as JSON text, and reads or masks
 * parts of its requests. One fixed table of streams feeds the lists, the lookup by id and the
 * categories, which are derived from the table on each call and not stored. Nothing changes after
 * the table is built, so the answers depend only on the arguments and that table. Each JSON answer
 * ends with a newline.
 */
#include "tools/channels/XtreamApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "platform/foundation/CommandLine.h"
#include "tools/channels/CatchupArchive.h"

namespace channels {
namespace {

constexpr int64_t kDaySeconds = 24 * 60 * 60;
constexpr const char* kMasked = "***";

// Group titles in the order their first stream appears, without repeats. A title's position gives
// its category id, so reordering the streams can renumber the categories.
std::vector<std::string> categories() {
    std::vector<std::string> groups;
    for (const XtreamStream& stream : xtreamStreams()) {
        const std::string group = groupTitle(stream.channel->kind);
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    }
    return groups;
}

// Searches the same list that xtreamCategoriesJson numbers, so both agree on the ids, which start
// at "1". The channel must belong to a listed stream: otherwise the search ends past the list and
// the id matches no category.
std::string categoryId(const SampleChannel& channel) {
    const std::vector<std::string> groups = categories();
    const auto found = std::find(groups.begin(), groups.end(), groupTitle(channel.kind));
    return std::to_string(found - groups.begin() + 1);
}

// "HOST" and "PORT" of "http://HOST[:PORT]"; port 80 when none is written.
std::pair<std::string, std::string> hostAndPort(const std::string& base) {
    std::string host = base.substr(base.find("://") == std::string::npos ? 0 : base.find("://") + 3);
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return {host, "80"};
    return {host.substr(0, colon), host.substr(colon + 1)};
}

std::string utcText(int64_t seconds) {
    const time_t time = static_cast<time_t>(seconds);
    std::tm t{};
    gmtime_r(&time, &t);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    const std::string other = b;
    // Sizes are compared first because std::equal reads as many characters from `other` as `a`
    // has.
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// /live/U/P/REST and /timeshift/U/P/REST: P masked when REST is there.
std::string maskedPath(const std::string& path) {
    for (const char* prefix : {"/live/", "/timeshift/"}) {
        if (!path.starts_with(prefix)) continue;
        const size_t user = std::string(prefix).size();
        const size_t password = path.find('/', user);
        if (password == std::string::npos) return path;
        const size_t rest = path.find('/', password + 1);
        if (rest == std::string::npos) return path;
        return path.substr(0, password + 1) + kMasked + path.substr(rest);
    }
    return path;
}

std::string maskedQuery(const std::string& query) {
    std::string masked;
    size_t at = 0;
    // `at` may equal the size, so the empty parameter after a trailing '&' still gets its turn.
    // After the last parameter `end` is the size, and `at` moves one past it, which ends the loop.
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        const std::string parameter = query.substr(at, end - at);
        const size_t equals = parameter.find('=');
        if (equals != std::string::npos && equalsIgnoringCase(parameter.substr(0, equals), "password")) {
            masked += parameter.substr(0, equals + 1) + kMasked;
        } else {
            masked += parameter;
        }
        if (end < query.size()) masked += '&';
        at = end + 1;
    }
    return masked;
}

}  // namespace

// Built on the first call and kept for the whole run, so pointers to its elements stay valid. The
// ids are what players send back and must be unique, as the lookup returns the first match. Other
// functions dereference `channel` unchecked, so findChannel must know every id used here.
const std::vector<XtreamStream>& xtreamStreams() {
    static const std::vector<XtreamStream> streams = {
        {1, findChannel(kTestCardId), ArchiveChannel::TestCard},
        {2, findChannel(kRadioId), ArchiveChannel::Radio},
        {3, findChannel(kSyncTestId), std::nullopt},
    };
    return streams;
}

const XtreamStream* findXtreamStream(const std::string& id) {
    const auto number = platform::parseInteger(id);
    // Printing the number again accepts one spelling per stream: "1" is found, "01" is not.
    if (!number || std::to_string(*number) != id) return nullptr;
    for (const XtreamStream& stream : xtreamStreams()) {
        if (stream.id == *number) return &stream;
    }
    return nullptr;
}

std::string xtreamAccountJson(const XtreamCredentials& credentials, const std::string& base, int64_t now) {
    const auto [host, port] = hostAndPort(base);
    // The ordered type keeps the keys in the order written. Expiry is counted from `now`, so it
    // stays kXtreamAccountDays ahead at every request.
    const nlohmann::ordered_json account = {
        {"user_info",
         {
             {"username", credentials.userName},
             {"password", credentials.password},
             {"message", ""},
             {"auth", 1},
             {"status", "Active"},
             {"exp_date", std::to_string(now + kXtreamAccountDays * kDaySeconds)},
             {"is_trial", "0"},
             {"active_cons", "0"},
             {"created_at", kXtreamAdded},
             {"max_connections", "2"},
             {"allowed_output_formats", {"m3u8"}},
         }},
        {"server_info",
         {
             {"url", host},
             {"port", port},
             {"server_protocol", "http"},
             {"timezone", "UTC"},
             {"timestamp_now", now},
             {"time_now", utcText(now)},
         }},
    };
    return account.dump() + "\n";
}

std::string xtreamCategoriesJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const std::vector<std::string> groups = categories();
    for (size_t i = 0; i < groups.size(); ++i) {
        list.push_back({{"category_id", std::to_string(i + 1)}, {"category_name", groups[i]}, {"parent_id", 0}});
    }
    return list.dump() + "\n";
}

std::string xtreamStreamsJson(const std::string& base) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const XtreamStream& stream : xtreamStreams()) {
        // Both the flag and a factor below: a stream without an archive reports 0 days.
        const int archive = stream.archive ? 1 : 0;
        list.push_back({
            {"num", stream.id},
            {"name", stream.channel->name},
            {"stream_type", "live"},
            {"stream_id", stream.id},
            {"stream_icon", channelLogoUrl(base, *stream.channel)},
            {"epg_channel_id", stream.channel->id},
            {"added", kXtreamAdded},
            {"category_id", categoryId(*stream.channel)},
            {"tv_archive", archive},
            {"tv_archive_duration", archive * kArchiveDays},
        });
    }
    return list.dump() + "\n";
}

std::optional<int64_t> parseTimeshiftStart(const std::string& text) {
    // The shape check runs before any conversion, so std::stoi below gets only digits and cannot
    // throw. "1970-01-02:01-30" passes and gives 86400 + 5400 = 91800.
    constexpr std::string_view kShape = "dddd-dd-dd:dd-dd";  // d: a digit
    if (text.size() != kShape.size()) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
    }
    const auto field = [&](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2);
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // timegm reads the fields as UTC and normalises them in place, so the parsed numbers are kept
    // apart for the comparison. Hour 24 comes back as hour 0 of the next day and is refused.
    const time_t seconds = timegm(&fields);
    // timegm carries an impossible field into the next (31 June is 1 July): not a date.
    if (fields.tm_year != year - 1900 || fields.tm_mon != month - 1 || fields.tm_mday != day ||
        fields.tm_hour != hour || fields.tm_min != minute) {
        return std::nullopt;
    }
    return static_cast<int64_t>(seconds);
}

std::string maskedRequestTarget(const std::string& target) {
    // Path and query hide the password in different places, so each part is masked by its own rule
    // and joined again at the first '?'.
    const size_t question = target.find('?');
    if (question == std::string::npos) return maskedPath(target);
    return maskedPath(target.substr(0, question)) + "?" + maskedQuery(target.substr(question + 1));
}

}  // namespace channels
