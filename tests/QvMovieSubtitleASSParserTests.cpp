/*
 * Checks the steps that turn ASS subtitle data into plain text: reading the field names from a
 * header's events section, cutting one dialogue line into a given number of fields, and stripping
 * the override blocks from the text. The first three tests each run a table of cases through one
 * step, and the last chains the cutting and the stripping on a decoded event. For the first two
 * steps nullopt means that the input was not of the expected kind, which is not the same as an
 * empty list.
 */
#include "qvplayer/QvMovieSubtitleASSParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvplayer {
namespace {

using Fields = std::optional<std::vector<std::string>>;

// The names as they should come out after trimming: the header parts them with a comma and a
// space, so a space left in front would fail the comparison.
const std::vector<std::string> kTenNames = {"Layer",   "Start",   "End",     "Style",  "Name",
                                            "MarginL", "MarginR", "MarginV", "Effect", "Text"};

// A script as a subtitle stream's header carries it; the styles section has its own
// "Format:" line, which must not be taken for the events'.
std::string assHeader(const std::string& eol) {
    // The last line ending matters: the format line counts only when it is terminated, as a case
    // below shows.
    return "[Script Info]" + eol + "ScriptType: v4.00+" + eol + eol +  //
           "[V4+ Styles]" + eol +
           "Format: Name, Fontname, Fontsize, PrimaryColour, Bold" + eol +
           "Style: Default,Arial,16,&Hffffff,0" + eol + eol +  //
           "[Events]" + eol +
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text" +
           eol;
}

TEST(QvMovieSubtitleASSParserTests, ParseEventsReadsTheEventsFormatLine) {
    struct Case {
        const char* name;
        std::string header;
        Fields expected;
    };
    // nullopt marks a header without a usable format line. A lone comma still makes one: it parts
    // two empty names, so two empty strings come back rather than none.
    const Case cases[] = {
        {"LF", assHeader("\n"), kTenNames},
        {"CRLF, as for SRT", assHeader("\r\n"), kTenNames},
        {"line separator U+2028", assHeader("\xE2\x80\xA8"), kTenNames},
        {"next line U+0085", assHeader("\xC2\x85"), kTenNames},
        {"form feed", assHeader("\f"), kTenNames},
        {"tab, no-break and ideographic spaces trimmed",
         "[Events]\nFormat:\t\xC2\xA0Layer ,\xE3\x80\x80Text\xE2\x80\x89\t\n",
         std::vector<std::string>{"Layer", "Text"}},
        {"spaces inside a name kept", "[Events]\nFormat: Margin L, Text\n",
         std::vector<std::string>{"Margin L", "Text"}},
        {"no comma", "[Events]\nFormat: Text\r\n", std::vector<std::string>{"Text"}},
        {"empty pieces", "[Events]\nFormat: ,\n", std::vector<std::string>{"", ""}},
        {"no [Events]", "[V4+ Styles]\nFormat: Name, Text\n", std::nullopt},
        {"[Events] matched case-sensitively", "[events]\nFormat: Text\n", std::nullopt},
        {"only the styles' Format: before [Events]",
         "[V4+ Styles]\nFormat: Name, Text\n[Events]\nDialogue: 0,x\n", std::nullopt},
        {"Format: matched case-sensitively", "[Events]\nformat: Text\n", std::nullopt},
        {"format line unterminated at the end",
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text",
         std::nullopt},
        {"empty header", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvMovieSubtitleASSParser::parseEvents(c.header), c.expected);
    }
}

TEST(QvMovieSubtitleASSParserTests, ParseDialogueSplitsIntoFieldsWithTheLastRunningToTheEnd) {
    struct Case {
        const char* name;
        std::string line;
        // An upper limit, not a demand: a line with fewer commas gives fewer fields.
        uint32_t numFields;
        Fields expected;
    };
    // With a limit of 10, the first nine commas split the line and the two inside "Hello, world,
    // again" stay in the tenth field. The space after the prefix is kept, hence " 0". The prefix
    // is judged before the limit: with 0 fields a dialogue line gives an empty list, but an empty
    // line gives nullopt.
    const Case cases[] = {
        {"ten fields, commas kept in the text",
         "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world, again", 10,
         std::vector<std::string>{" 0", "0:00:01.00", "0:00:02.50", "Default", "", "0", "0",
                                  "0", "", "Hello, world, again"}},
        {"one comma only", "Dialogue: 0,rest of the line", 10,
         std::vector<std::string>{" 0", "rest of the line"}},
        {"nothing after the prefix", "Dialogue:", 10, std::vector<std::string>{""}},
        {"trailing comma", "Dialogue:a,", 10, std::vector<std::string>{"a", ""}},
        {"one field takes the whole line", "Dialogue: a,b,c", 1,
         std::vector<std::string>{" a,b,c"}},
        {"zero fields", "Dialogue: a,b,c", 0, std::vector<std::string>{}},
        {"\\N becomes a newline in every field, other escapes stay",
         "Dialogue:x\\Ny,one\\Ntwo\\nthree\\hfour\\\\Nfive", 2,
         std::vector<std::string>{"x\ny", "one\ntwo\\nthree\\hfour\\\nfive"}},
        {"other line kind", "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Hi", 10,
         std::nullopt},
        {"prefix matched case-sensitively", "dialogue: 0,Hi", 10, std::nullopt},
        {"prefix not at the start", " Dialogue: 0,Hi", 10, std::nullopt},
        {"empty line", "", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvMovieSubtitleASSParser::parseDialogue(c.line, c.numFields), c.expected);
    }
}

TEST(QvMovieSubtitleASSParserTests, RemoveCommandsKeepsOnlyTextOutsideOverrideBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A block opens at a brace directly followed by a backslash and ends at the next closing
    // brace. In the case with an unclosed block after closed ones, "a", "b " and "d" lie outside
    // the blocks and the open one drops the rest, which leaves "ab d".
    const Case cases[] = {
        {"italic first word", "{\\i1}First{\\i0} second", "First second"},
        {"blocks in a row", "{\\an8}{\\b1}{\\c&H00FF00&}Word", "Word"},
        {"blocks between words", "a{\\i1}b{\\i0}c", "abc"},
        {"braces without backslash are text", "say {hello} and { \\i1} too",
         "say {hello} and { \\i1} too"},
        {"unclosed block cuts the text", "Kept text {\\i1dropped", "Kept text "},
        {"unclosed after a closed one", "a{\\b1}b {\\i1c}d{\\i0", "ab d"},
        {"stray closing brace is text", "{\\i1}}x}", "}x}"},
        {"line breaks and spaces kept", " one\n two ", " one\n two "},
        {"non-ASCII kept", "{\\i1}caf\xC3\xA9{\\i0} \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
        {"empty", "", ""},
        {"only a block", "{\\pos(10,20)}", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvMovieSubtitleASSParser::removeCommandsFromEventText(c.text), c.expected);
    }
}

// FFmpeg hands text subtitles over as the nine fields ReadOrder,Layer,Style,Name,MarginL,
// MarginR,MarginV,Effect,Text without the "Dialogue:" prefix; the decoder puts it back.
TEST(QvMovieSubtitleASSParserTests, EventOfTheDecoderLibraryGivesPlainText) {
    const std::string event = "1,0,Default,,0,0,0,,{\\i1}Second{\\i0} line one\\Nline two, with comma";
    // The limit must be 9: eight commas part the fields, and with 10 the comma inside the text
    // would split it too. No space follows the prefix here, so the first field is "1" and not "
    // 1".
    const auto fields = QvMovieSubtitleASSParser::parseDialogue("Dialogue:" + event, 9);
    ASSERT_TRUE(fields.has_value());
    ASSERT_EQ(fields->size(), 9u);
    EXPECT_EQ(fields->front(), "1");
    EXPECT_EQ(fields->back(), "{\\i1}Second{\\i0} line one\nline two, with comma");
    EXPECT_EQ(QvMovieSubtitleASSParser::removeCommandsFromEventText(fields->back()),
              "Second line one\nline two, with comma");
}

}  // namespace
}  // namespace qvplayer
