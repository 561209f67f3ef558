/*
 * Folds names and queries into a common form with GLib, so that a search is a byte comparison of
 * folded texts, and offers two helpers for handling typed UTF-8 text. The functions keep no state;
 * names must be folded by foldForSearch before matchingPositions sees them.
 */
#include "app/ChannelSearch.h"

#include <glib.h>

#include <memory>

namespace app {
namespace {

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

}  // namespace

std::string foldForSearch(const std::string& text) {
    // Repaired first, because normalizing returns null for text that is not valid UTF-8.
    const GText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    // Compatibility decomposition splits accented letters from their marks ("é" into "e" and
    // U+0301) and unifies forms such as full-width letters; the marks are then dropped.
    const GText decomposed(g_utf8_normalize(valid.get(), -1, G_NORMALIZE_NFKD));
    if (!decomposed) return std::string();
    std::string bare;
    for (const gchar* p = decomposed.get(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const GUnicodeType type = g_unichar_type(c);
        if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK) {
            continue;
        }
        bare.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
    }
    // Case folding can lengthen text: "ß" becomes "ss", so "Straße" and "STRASSE" both end as
    // "strasse".
    const GText folded(g_utf8_casefold(bare.data(), static_cast<gssize>(bare.size())));
    return folded ? std::string(folded.get()) : std::string();
}

std::vector<size_t> matchingPositions(const std::vector<std::string>& foldedNames, const std::string& query) {
    const std::string needle = foldForSearch(query);
    std::vector<size_t> positions;
    for (size_t i = 0; i < foldedNames.size(); ++i) {
        // A query made only of combining marks also folds to nothing and so matches every name.
        if (needle.empty() || foldedNames[i].find(needle) != std::string::npos) positions.push_back(i);
    }
    return positions;
}

std::string validUTF8(const std::string& text) {
    const GText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid ? std::string(valid.get()) : std::string();
}

std::string withoutLastCharacter(const std::string& text) {
    if (text.empty()) return text;
    // For "Café" with a two-byte é, end starts at 4 on the continuation byte, steps back to 3, and
    // "Caf" remains.
    size_t end = text.size() - 1;
    // Back over continuation bytes to the character's first byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace app
