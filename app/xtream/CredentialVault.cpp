/*
 * Holds account passwords in a map for the process and puts them back into URLs that carry the
 * mask. Keys and URLs go through the same lower-casing of scheme and host, so they can be compared
 * byte for byte. To complete a URL, the server prefix is matched on the lower-cased copy, then the
 * pieces are cut by offset out of the original text, which is rebuilt around the replaced spans.
 * One mutex guards the map, and completion holds it to the end because it works with pointers to
 * the stored passwords.
 */
#include "app/xtream/CredentialVault.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/xtream/XtreamClient.h"

namespace app::xtream {
namespace {

// ASCII letters alone change, whatever the locale, so bytes of UTF-8 sequences pass through and
// the length stays the same.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Scheme and authority in lower case, the rest as it is (same length, same positions).
std::string withLowerOrigin(std::string text) {
    const auto scheme = text.find("://");
    if (scheme == std::string::npos) return text;
    const auto authorityEnd = text.find_first_of("/?#", scheme + 3);
    const auto end = authorityEnd == std::string::npos ? text.size() : authorityEnd;
    for (size_t i = 0; i < end; ++i) text[i] = lower(text[i]);
    return text;
}

std::string serverKey(std::string server) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    return withLowerOrigin(std::move(server));
}

// A piece of the URL as the server reads it; as written when it is not valid percent-encoding.
std::string percentDecoded(std::string_view text) {
    // GLib gives null for a broken escape and for an encoded NUL; otherwise the caller owns the
    // text and must free it.
    gchar* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!decoded) return std::string(text);
    std::string result(decoded);
    g_free(decoded);
    return result;
}

// Everything but the unreserved characters and `kept` as %XX.
std::string percentEncoded(const std::string& text, const char* kept) {
    // FALSE has bytes above 0x7F encoded too, so "é" in UTF-8 becomes %C3%A9.
    gchar* encoded = g_uri_escape_string(text.c_str(), kept, FALSE);
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// What a path segment and a query value may hold as they are (RFC 3986); in a query value,
// '&', '=', '+' and ';' would read as separators or a blank, so they are encoded.
constexpr const char* kPathSegmentKept = "!$&'()*+,;=:@";
constexpr const char* kQueryValueKept = "!$'()*,:@/?";

// Half-open offsets into the URL instead of views, so that a piece can be both read and replaced
// in place.
struct Span {
    size_t begin = 0;
    size_t end = 0;
    std::string_view of(const std::string& text) const { return std::string_view(text).substr(begin, end - begin); }
};

// The pieces of `text` between `separator`s within [begin, end).
std::vector<Span> split(const std::string& text, size_t begin, size_t end, char separator) {
    std::vector<Span> pieces;
    size_t start = begin;
    // Running up to and including `end` closes the last piece, which has no separator after it.
    // Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty range gives one empty
    // piece.
    for (size_t i = begin; i <= end; ++i) {
        if (i == end || text[i] == separator) {
            pieces.push_back({start, i});
            start = i + 1;
        }
    }
    return pieces;
}

// Decoding comes first, so a mask that arrives percent-encoded still counts.
bool isMasked(std::string_view piece) { return percentDecoded(piece) == kMaskedPassword; }

// The span refers to the original URL; the text is already encoded for the place it goes to.
struct Replacement {
    Span span;
    std::string text;
};

}  // namespace

CredentialVault& CredentialVault::shared() {
    static CredentialVault vault;
    return vault;
}

void CredentialVault::setPassword(const std::string& server, const std::string& userName, const std::string& password) {
    std::lock_guard<std::mutex> lock(_mutex);
    _passwords[{serverKey(server), userName}] = password;
}

void CredentialVault::forget(const std::string& server, const std::string& userName) {
    std::lock_guard<std::mutex> lock(_mutex);
    _passwords.erase({serverKey(server), userName});
}

std::optional<std::string> CredentialVault::password(const std::string& server, const std::string& userName) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _passwords.find({serverKey(server), userName});
    if (found == _passwords.end()) return std::nullopt;
    return found->second;
}

std::string CredentialVault::complete(const std::string& url) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_passwords.empty()) return url;
    const std::string normalized = withLowerOrigin(url);
    // A missing '?' or '#' becomes the end of the text, so the ranges below need no special case.
    // "/a?x=1#f" gives 2 and 6; without a '?' both are the length and the query step is skipped.
    const auto queryStart = std::min(url.find('?'), url.size());
    const auto fragmentStart = std::min(url.find('#', queryStart), url.size());

    const std::string* lastServer = nullptr;
    for (const auto& [account, unused] : _passwords) {
        const std::string& server = account.first;
        if (lastServer && *lastServer == server) continue;  // each server once; the map keeps them together
        lastServer = &server;
        // Under the server: the server's address, then '/', before any query.
        if (normalized.size() <= server.size() || normalized.compare(0, server.size(), server) != 0 ||
            normalized[server.size()] != '/' || server.size() >= queryStart) {
            continue;
        }
        // The pointer leads into the map and holds good because the lock is kept until the return.
        auto passwordOf = [&](std::string_view userPiece) -> const std::string* {
            const auto found = _passwords.find({server, percentDecoded(userPiece)});
            return found == _passwords.end() ? nullptr : &found->second;
        };

        std::vector<Replacement> replacements;
        // SERVER/live/USER/***/..., SERVER/timeshift/USER/***/..., SERVER/USER/***/...
        const auto segments = split(url, server.size() + 1, queryStart, '/');
        const bool keyword = segments.size() >= 4 &&
                             (segments[0].of(url) == "live" || segments[0].of(url) == "timeshift" ||
                              segments[0].of(url) == "movie" || segments[0].of(url) == "series") &&
                             isMasked(segments[2].of(url));
        const size_t passwordSegment = keyword ? 2 : 1;
        if (segments.size() >= passwordSegment + 2 && isMasked(segments[passwordSegment].of(url))) {
            if (const auto* password = passwordOf(segments[passwordSegment - 1].of(url))) {
                replacements.push_back({segments[passwordSegment], percentEncoded(*password, kPathSegmentKept)});
            }
        }
        // ...?username=USER&password=*** in any order
        if (queryStart < fragmentStart) {
            // When a name is repeated, its last value counts.
            std::optional<Span> userValue;
            std::optional<Span> passwordValue;
            for (const auto& parameter : split(url, queryStart + 1, fragmentStart, '&')) {
                const auto text = parameter.of(url);
                const auto equals = text.find('=');
                if (equals == std::string_view::npos) continue;
                // Offsets are counted from the start of the URL, not of the parameter, since the
                // replacement is made there.
                const Span value{parameter.begin + equals + 1, parameter.end};
                const std::string name = percentDecoded(text.substr(0, equals));
                if (name == "username") userValue = value;
                if (name == "password") passwordValue = value;
            }
            if (userValue && passwordValue && isMasked(passwordValue->of(url))) {
                if (const auto* password = passwordOf(userValue->of(url))) {
                    replacements.push_back({*passwordValue, percentEncoded(*password, kQueryValueKept)});
                }
            }
        }
        if (replacements.empty()) continue;

        // The path's replacement comes before the query's.
        std::string completed;
        size_t copied = 0;
        // Spans must come in ascending order without overlap, as each step copies the text from
        // the end of the last one up to the next.
        for (const auto& replacement : replacements) {
            completed.append(url, copied, replacement.span.begin - copied);
            completed += replacement.text;
            copied = replacement.span.end;
        }
        completed.append(url, copied, std::string::npos);
        return completed;
    }
    return url;
}

}  // namespace app::xtream
