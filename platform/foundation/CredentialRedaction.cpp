#include "platform/foundation/CredentialRedaction.h"

#include <array>

namespace platform {
namespace {

// Where any part of a URL written in free text stops.
bool endsUrl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool endsAuthority(char c) { return endsUrl(c) || c == '/' || c == '?' || c == '#'; }
bool endsSegment(char c) { return endsUrl(c) || c == '/' || c == '?' || c == '#'; }
bool endsQueryValue(char c) { return endsUrl(c) || c == '&' || c == '#'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower case) at `at`, in any case.
bool hasWordAt(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (lower(text[at + k]) != word[k]) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 4> kPasswordNames = {"password", "passwd", "pass", "pwd"};
constexpr std::array<std::string_view, 4> kAccountPaths = {"live", "timeshift", "movie", "series"};

// Past "?NAME=" or "&NAME=" at `at` (which holds '?' or '&') when NAME names a password; 0 if not.
size_t passwordValueAt(std::string_view text, size_t at) {
    size_t end = at + 1;
    while (end < text.size() && end - at <= 8 && ((text[end] | 0x20) >= 'a' && (text[end] | 0x20) <= 'z')) ++end;
    if (end >= text.size() || text[end] != '=') return 0;
    const size_t length = end - at - 1;
    for (const auto name : kPasswordNames) {
        if (name.size() == length && hasWordAt(text, at + 1, name)) return end + 1;
    }
    return 0;
}

// Past "/KEYWORD/" at `at` (which holds '/') for the account paths; 0 if not.
size_t accountPathAt(std::string_view text, size_t at) {
    for (const auto keyword : kAccountPaths) {
        const size_t slash = at + 1 + keyword.size();
        if (slash < text.size() && text[slash] == '/' && hasWordAt(text, at + 1, keyword)) return slash + 1;
    }
    return 0;
}

size_t segmentEnd(std::string_view text, size_t from) {
    while (from < text.size() && !endsSegment(text[from])) ++from;
    return from;
}

class Redactor {
public:
    explicit Redactor(std::string_view text) : _text(text) {}

    std::string run() {
        size_t i = 0;
        while (i < _text.size()) {
            const char c = _text[i];
            if (c == ':' && _text.substr(i, 3) == "://") {
                i = authority(i + 3);
            } else if (c == '?' || c == '&') {
                i = queryPassword(i);
            } else if (c == '/') {
                i = accountPath(i);
            } else {
                ++i;
            }
        }
        if (_copied == 0) return std::string(_text);
        _out.append(_text.substr(_copied));
        return std::move(_out);
    }

private:
    // Masks are made in increasing order and never overlap.
    void mask(size_t begin, size_t end) {
        _out.append(_text.substr(_copied, begin - _copied));
        _out += kRedactedSecret;
        _copied = end;
    }

    // user:PASSWORD@host, the password up to the authority's last '@'. Returns where to go on.
    size_t authority(size_t start) {
        size_t end = start;
        size_t lastAt = std::string_view::npos;
        while (end < _text.size() && !endsAuthority(_text[end])) {
            if (_text[end] == '@') lastAt = end;
            ++end;
        }
        if (lastAt != std::string_view::npos) {
            const size_t colon = _text.substr(start, lastAt - start).find(':');
            if (colon != std::string_view::npos && start + colon + 1 < lastAt) mask(start + colon + 1, lastAt);
        }
        // "a://b://..." : the authority "b:" ends just before the next "//"; go on from its
        // ':' so that the next URL is read too. Nothing before `end` is read twice otherwise.
        if (end > start && _text[end - 1] == ':') return end - 1;
        return end;
    }

    size_t queryPassword(size_t at) {
        const size_t value = passwordValueAt(_text, at);
        if (value == 0) return at + 1;
        size_t end = value;
        while (end < _text.size() && !endsQueryValue(_text[end])) ++end;
        if (end > value) mask(value, end);
        return end;
    }

    // /live/USER/PASSWORD/: only when the password segment is followed by another one.
    size_t accountPath(size_t at) {
        const size_t user = accountPathAt(_text, at);
        if (user == 0) return at + 1;
        const size_t userEnd = segmentEnd(_text, user);
        if (userEnd == user || userEnd >= _text.size() || _text[userEnd] != '/') return at + 1;
        const size_t password = userEnd + 1;
        const size_t passwordEnd = segmentEnd(_text, password);
        if (passwordEnd == password || passwordEnd >= _text.size() || _text[passwordEnd] != '/') return at + 1;
        mask(password, passwordEnd);
        return passwordEnd;
    }

    std::string_view _text;
    std::string _out;
    size_t _copied = 0;  // _text[0, _copied) is in _out
};

}  // namespace

std::string redactCredentials(std::string_view text) { return Redactor(text).run(); }

bool mayHoldCredentials(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case ':':
                if (text.substr(i, 3) == "://") return true;
                break;
            case '?':
            case '&':
                if (i + 1 < text.size() && lower(text[i + 1]) == 'p') return true;
                break;
            case '/':
                if (accountPathAt(text, i) != 0) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace platform
