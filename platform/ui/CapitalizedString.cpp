/*
 * Capitalizes words in one pass that remembers whether the next character starts a word, by code
 * point for valid UTF-8 and by byte otherwise.
 */
#include "platform/ui/CapitalizedString.h"

#include <glib.h>

#include <cctype>

namespace platform {

namespace {

std::string capitalizedAscii(const std::string& text) {
    std::string out = text;
    bool wordStart = true;
    for (char& c : out) {
        // The character functions need a non-negative value, which a plain char above 0x7F may not
        // be.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isspace(byte)) {
            wordStart = true;
            continue;
        }
        if (byte < 0x80) c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        // Any non-space ends the word start, letter or not: "3RD" becomes "3rd".
        wordStart = false;
    }
    return out;
}

}  // namespace

std::string capitalizedString(const std::string& text) {
    // The walk below relies on well-formed sequences, so validation must come first.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return capitalizedAscii(text);
    std::string out;
    out.reserve(text.size());
    bool wordStart = true;
    const char* end = text.data() + text.size();
    for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (g_unichar_isspace(c)) {
            wordStart = true;
        } else {
            // Title case, not upper case, for the letters that differ (the "Dž" digraphs).
            c = wordStart ? g_unichar_totitle(c) : g_unichar_tolower(c);
            wordStart = false;
        }
        // Six bytes is the most that GLib writes for one character.
        char buffer[6];
        out.append(buffer, static_cast<size_t>(g_unichar_to_utf8(c, buffer)));
    }
    return out;
}

}  // namespace platform
