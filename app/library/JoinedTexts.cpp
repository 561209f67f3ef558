/*
 * Packs a list of texts into one string and unpacks it in a single pass, both ways relying on the
 * same two marker characters.
 */
#include "app/library/JoinedTexts.h"

namespace app::library {

namespace {
constexpr char kEnd = '\x1f';
constexpr char kEscape = '\x1b';
}  // namespace

std::string joinTexts(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts) {
        for (char c : text) {
            if (c == kEnd || c == kEscape) joined += kEscape;
            joined += c;
        }
        // Written after the last text too, so a list of one empty text gives one separator and an
        // empty list gives nothing.
        joined += kEnd;
    }
    return joined;
}

std::vector<std::string> splitTexts(std::string_view joined) {
    std::vector<std::string> texts;
    std::string text;
    bool escaped = false;
    for (char c : joined) {
        // Tested before the markers, so an escaped separator or escape is taken as text.
        if (escaped) {
            text += c;
            escaped = false;
        } else if (c == kEscape) {
            escaped = true;
        } else if (c == kEnd) {
            texts.push_back(std::move(text));
            // A moved-from string has unspecified contents, so it is emptied before reuse.
            text.clear();
        } else {
            text += c;
        }
    }
    // Text after the last separator comes from no writer of ours; keep it rather than drop it.
    if (!text.empty() || escaped) texts.push_back(std::move(text));
    return texts;
}

}  // namespace app::library
