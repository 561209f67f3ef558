/*
 * Reduces the ids, names and time shifts of playlists and guides to comparable values and looks
 * them up in hash tables. Both classes build their keys with guideIdWithoutFeed and foldGuideName,
 * so a change to either function alters filtering and matching together. ListedChannelKeys goes
 * from a guide channel to a yes or no, GuideChannelIndex from a playlist channel to one guide id.
 * The constructors fill the tables and the const methods only read them.
 */
#include "app/guide/GuideMatcher.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/ChannelSearch.h"

namespace app::guide {

namespace {

constexpr double kLongestShift = 24.0;  // hours; a larger tvg-shift is a mistake, not a time zone

// Spelled out because std::isspace depends on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Ids are ASCII in practice; other bytes are compared as they are.
std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string guideIdWithoutFeed(std::string_view id) {
    size_t at = id.rfind('@');
    // With at > 0 an id such as "@HD" stays whole instead of becoming an empty key; "a@b@HD" loses
    // only "@HD".
    if (at != std::string_view::npos && at > 0) id = id.substr(0, at);
    return asciiLower(id);
}

std::string foldGuideName(std::string_view name) {
    std::string folded = foldForSearch(std::string(name));
    std::string result;
    result.reserve(folded.size());
    bool pendingSpace = false;
    for (char c : folded) {
        if (c == '_' || isSpace(c)) {
            // A space is only noted here and written before the next kept character, so leading
            // and trailing ones vanish and runs shrink to one: "_Das__Erste " gives "das erste".
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result += ' ';
        pendingSpace = false;
        result += c;
    }
    return result;
}

int64_t guideShiftSeconds(std::string_view shift) {
    std::string_view text = trimmed(shift);
    bool negative = false;
    // Only one sign is taken off; a second one, or a space after it, reaches the loop below and
    // makes the result 0.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Digits with at most one separator, so from_chars never meets an exponent, "inf" or "nan".
    std::string number;
    int digits = 0;
    bool separator = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            number += c;
            ++digits;
        } else if ((c == '.' || c == ',') && !separator) {
            // from_chars accepts only '.' as the decimal point, whatever the locale, so a comma is
            // rewritten: "-2,5" is read as 2.5 and returned as -9000.
            number += '.';
            separator = true;
        } else {
            return 0;
        }
    }
    if (digits == 0) return 0;
    double hours = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), hours);
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(hours) ||
        hours > kLongestShift)
        return 0;
    int64_t seconds = std::llround(hours * 3600.0);
    return negative ? -seconds : seconds;
}

// --- ListedChannelKeys

ListedChannelKeys::ListedChannelKeys(const std::vector<ChannelGuideKeys>& channels) {
    for (const auto& keys : channels) {
        if (!keys.guideId.empty()) _ids.insert(guideIdWithoutFeed(keys.guideId));
        for (const auto* name : {&keys.guideName, &keys.name}) {
            std::string folded = foldGuideName(*name);
            if (!folded.empty()) _names.insert(std::move(folded));
        }
    }
}

bool ListedChannelKeys::matchesAny(const GuideChannel& channel) const {
    // Ids equal ignoring case are equal without their feeds too, so one set serves rules 1 and 2.
    if (!channel.id.empty() && _ids.count(guideIdWithoutFeed(channel.id))) return true;
    // Empty folded names are never put in _names, so a display name that folds to nothing cannot
    // match.
    for (const auto& displayName : channel.displayNames) {
        if (_names.count(foldGuideName(displayName))) return true;
    }
    return false;
}

// Holds for an empty `other` as well, since all_of is true over an empty set.
bool ListedChannelKeys::includes(const ListedChannelKeys& other) const {
    const auto within = [](const std::unordered_set<std::string>& part, const std::unordered_set<std::string>& whole) {
        return std::all_of(part.begin(), part.end(), [&whole](const std::string& key) { return whole.count(key) > 0; });
    };
    return within(other._ids, _ids) && within(other._names, _names);
}

// --- GuideChannelIndex

GuideChannelIndex::GuideChannelIndex(const std::vector<GuideChannel>& channels) {
    // emplace keeps the first entry of a key: the guide's earlier channel wins a collision.
    for (const auto& channel : channels) {
        if (channel.id.empty()) continue;  // nothing could name its programmes
        // The key is folded but the value keeps the guide's own spelling, which is what match()
        // returns.
        _byId.emplace(asciiLower(channel.id), channel.id);
        _byBareId.emplace(guideIdWithoutFeed(channel.id), channel.id);
        for (const auto& displayName : channel.displayNames) {
            std::string folded = foldGuideName(displayName);
            if (!folded.empty()) _byName.emplace(std::move(folded), channel.id);
        }
    }
}

std::optional<std::string> GuideChannelIndex::match(const ChannelGuideKeys& keys) const {
    if (!keys.guideId.empty()) {
        // The full id goes first so that a feed finds itself: with guide ids "a@SD" then "a@HD",
        // "A@hd" gives "a@HD", while plain "a" misses here and gets "a@SD" from _byBareId.
        if (auto found = _byId.find(asciiLower(keys.guideId)); found != _byId.end()) return found->second;
        if (auto found = _byBareId.find(guideIdWithoutFeed(keys.guideId)); found != _byBareId.end())
            return found->second;
    }
    // Also reached when an id is set but the guide has no such id; tvg-name is tried before the
    // channel's name.
    for (const auto* name : {&keys.guideName, &keys.name}) {
        std::string folded = foldGuideName(*name);
        if (folded.empty()) continue;
        if (auto found = _byName.find(folded); found != _byName.end()) return found->second;
    }
    return std::nullopt;
}

}  // namespace app::guide
