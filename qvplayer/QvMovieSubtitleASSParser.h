#pragma once
// Reads the ASS (Advanced SubStation Alpha) text that subtitle streams carry: the event
// format named in a stream's header, the fields of one event line, and the event text with
// its override blocks ("{\i1}" and the like) removed, since the player shows plain text.
// Strings are UTF-8; all searches are literal and case-sensitive. No state: callable from
// any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvplayer {

class QvMovieSubtitleASSParser {
public:
    QvMovieSubtitleASSParser() = delete;

    // The field names of the "Format:" line that follows "[Events]", trimmed of white space;
    // nullopt when there is no "[Events]", no "Format:" after it, or no line break ending it.
    static std::optional<std::vector<std::string>> parseEvents(std::string_view header);

    // The fields of a "Dialogue:" line, untrimmed, with every "\N" turned into '\n'. At most
    // numFields entries (fewer when commas run out); the last one runs to the end of the line,
    // commas included. nullopt when the line does not start with "Dialogue:".
    static std::optional<std::vector<std::string>> parseDialogue(std::string_view line,
                                                                 uint32_t numFields);

    // The text without "{\...}" blocks; a block left open drops the rest of the text.
    static std::string removeCommandsFromEventText(std::string_view text);
};

}  // namespace qvplayer
