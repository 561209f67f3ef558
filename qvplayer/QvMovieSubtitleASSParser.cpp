#include "qvplayer/QvMovieSubtitleASSParser.h"

#include <array>

namespace qvplayer {

namespace {

// Line feed, carriage return and the other Unicode line and paragraph separators:
// VT, FF, NEL (U+0085), LINE SEPARATOR (U+2028), PARAGRAPH SEPARATOR (U+2029).
constexpr std::array<std::string_view, 7> kLineBreaks = {
    "\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9",
};

// Tab and the Unicode space separators (category Zs).
constexpr std::array<std::string_view, 18> kWhiteSpace = {
    " ",            "\t",           "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// UTF-8 never starts a character inside another one, so a byte match is a character match.
size_t findLineBreak(std::string_view text, size_t from) {
    for (size_t at = from; at < text.size(); ++at) {
        for (std::string_view lineBreak : kLineBreaks) {
            if (text.substr(at).starts_with(lineBreak)) return at;
        }
    }
    return std::string_view::npos;
}

// Byte length of the white-space character that text starts (or ends) with; 0 if none.
size_t leadingSpace(std::string_view text) {
    for (std::string_view space : kWhiteSpace) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

size_t trailingSpace(std::string_view text) {
    for (std::string_view space : kWhiteSpace) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

std::string_view trimWhiteSpace(std::string_view text) {
    while (size_t length = leadingSpace(text)) text.remove_prefix(length);
    while (size_t length = trailingSpace(text)) text.remove_suffix(length);
    return text;
}

// "\N" is ASS's forced line break.
std::string replaceForcedBreaks(std::string_view field) {
    std::string result;
    result.reserve(field.size());
    for (size_t at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 1 < field.size() && field[at + 1] == 'N') {
            result += '\n';
            ++at;
        } else {
            result += field[at];
        }
    }
    return result;
}

}  // namespace

std::optional<std::vector<std::string>> QvMovieSubtitleASSParser::parseEvents(
    std::string_view header) {
    constexpr std::string_view kEvents = "[Events]";
    constexpr std::string_view kFormat = "Format:";

    const size_t events = header.find(kEvents);
    if (events == std::string_view::npos) return std::nullopt;
    // Searching only after "[Events]" skips the styles section's own "Format:" line.
    const size_t format = header.find(kFormat, events + kEvents.size());
    if (format == std::string_view::npos) return std::nullopt;
    const size_t start = format + kFormat.size();
    const size_t end = findLineBreak(header, start);
    if (end == std::string_view::npos) return std::nullopt;

    std::vector<std::string> names;
    std::string_view rest = header.substr(start, end - start);
    for (;;) {
        const size_t comma = rest.find(',');
        names.emplace_back(trimWhiteSpace(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

std::optional<std::vector<std::string>> QvMovieSubtitleASSParser::parseDialogue(
    std::string_view line, uint32_t numFields) {
    constexpr std::string_view kDialogue = "Dialogue:";
    if (!line.starts_with(kDialogue)) return std::nullopt;

    std::vector<std::string> fields;
    std::string_view rest = line.substr(kDialogue.size());
    while (fields.size() < numFields) {
        const size_t comma = rest.find(',');
        // The last field, usually the text, keeps any commas it holds.
        if (fields.size() + 1 == numFields || comma == std::string_view::npos) {
            fields.push_back(replaceForcedBreaks(rest));
            break;
        }
        fields.push_back(replaceForcedBreaks(rest.substr(0, comma)));
        rest.remove_prefix(comma + 1);
    }
    return fields;
}

std::string QvMovieSubtitleASSParser::removeCommandsFromEventText(std::string_view text) {
    constexpr std::string_view kOpen = "{\\";
    std::string result;
    result.reserve(text.size());
    for (;;) {
        const size_t open = text.find(kOpen);
        result += text.substr(0, open);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open + kOpen.size());
        if (close == std::string_view::npos) break;
        text.remove_prefix(close + 1);
    }
    return result;
}

}  // namespace qvplayer
