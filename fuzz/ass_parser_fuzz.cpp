// The ASS subtitle reader on arbitrary text, used as the decoder uses it: the event format of a
// stream header, then each line as a dialogue event in that format (or in the 9-field one that
// event packets carry), then the text with its override blocks removed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvplayer/QvMovieSubtitleASSParser.h"

using qvplayer::QvMovieSubtitleASSParser;

namespace {

// The checks the parser's contract promises; a broken one is a finding.
void checkDialogue(std::string_view line, uint32_t numFields) {
    const auto fields = QvMovieSubtitleASSParser::parseDialogue(line, numFields);
    if (!fields) {
        if (line.starts_with("Dialogue:")) __builtin_trap();
        return;
    }
    if (fields->size() > numFields) __builtin_trap();
    if (!fields->empty()) {
        const std::string text = QvMovieSubtitleASSParser::removeCommandsFromEventText(fields->back());
        if (text.size() > fields->back().size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    uint32_t numFields = 9;
    if (const auto events = QvMovieSubtitleASSParser::parseEvents(input)) {
        if (!events->empty() && events->back() == "Text") numFields = static_cast<uint32_t>(events->size());
    }

    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        checkDialogue(line, numFields);
        // Event packets carry the line without its "Dialogue:" prefix.
        checkDialogue("Dialogue:" + std::string(line), 9);
        QvMovieSubtitleASSParser::removeCommandsFromEventText(line);
        start = end + 1;
    }
    return 0;
}
