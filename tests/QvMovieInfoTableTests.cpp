// The stream information table's rows, worked out from information dictionaries with every
// member, with none, and with empty ones.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qvplayer/QvMovieInfoTable.h"

using namespace qvplayer;

namespace {

// What one section of the table should give. A header of nullopt stands for a section left out
// altogether, while an empty string is a header that is there but has no text, so the two must not
// be swapped.
struct SectionExpectation {
    std::optional<std::string> header;
    std::vector<std::string> texts;
    std::vector<std::string> details;  // only for value cells
    std::string identifier;
};

// The row count is asserted, not merely expected: on a mismatch the helper returns before the
// loop, so no row is asked for that the table does not have. The return leaves only this helper,
// and the calling test goes on to its next section.
void expectSection(const QvMovieInfo& info, int section, const SectionExpectation& expected) {
    SCOPED_TRACE("section " + std::to_string(section));
    EXPECT_EQ(infoTableHeader(info, section), expected.header);
    ASSERT_EQ(infoTableNumberOfRows(info, section), static_cast<int>(expected.texts.size()));
    for (size_t row = 0; row < expected.texts.size(); ++row) {
        const QvInfoRow cell = infoTableRow(info, section, static_cast<int>(row));
        EXPECT_EQ(cell.cellIdentifier, expected.identifier);
        EXPECT_EQ(cell.text, expected.texts[row]);
        // An empty list skips the detail check, for cells that have no detail to compare. A list
        // that is given needs as many entries as texts, since row indexes both.
        if (!expected.details.empty()) EXPECT_EQ(cell.detail, expected.details[row]);
    }
}

TEST(QvMovieInfoTable, EveryMemberGivesItsSectionInOrder) {
    QvMovieInfo info;
    info.format = "matroska,webm";
    info.bitrate = 1234567;
    info.video = std::vector<std::string>{"h264 (High), yuv420p, 1280x720"};
    info.audio = std::vector<std::string>{"eng aac (LC)", "spa aac (LC)"};
    info.subtitles = std::vector<std::string>{"eng subrip", "spa ass"};
    // Not sorted: the rows keep the dictionary's own order.
    info.metadata = std::vector<std::pair<std::string, std::string>>{
        {"title", "Film Club"}, {"ENCODER name", "Lavf"}, {"major_brand", "isom"}};

    expectSection(info, QvInfoSectionGeneral,
                  {"General", {"Format", "Bitrate"}, {"matroska,webm", "1234 kb/s"}, "ValueCell"});
    expectSection(info, QvInfoSectionVideo, {"Video", {"h264 (High), yuv420p, 1280x720"}, {}, "VideoCell"});
    expectSection(info, QvInfoSectionAudio, {"Audio", {"eng aac (LC)", "spa aac (LC)"}, {}, "AudioCell"});
    // Two streams give three rows: the table puts "Disable" at row 0, so stream n stands at row n
    // + 1.
    expectSection(info, QvInfoSectionSubtitles, {"Subtitles", {"Disable", "eng subrip", "spa ass"}, {}, "SubtitleCell"});
    expectSection(info, QvInfoSectionMetadata,
                  {"Metadata", {"Title", "Encoder Name", "Major_brand"}, {"Film Club", "Lavf", "isom"}, "ValueCell"});
    // Beyond the five: no rows under an empty header text.
    expectSection(info, QvInfoSectionCount, {std::string(), {}, {}, ""});
}

TEST(QvMovieInfoTable, MissingAndEmptyMembersLeaveTheirSectionsOut) {
    QvMovieInfo missing;
    QvMovieInfo empty;
    empty.video = std::vector<std::string>{};
    empty.audio = std::vector<std::string>{};
    empty.subtitles = std::vector<std::string>{};
    empty.metadata = std::vector<std::pair<std::string, std::string>>{};
    empty.bitrate = 0;
    // Both go through the same checks: a list that is absent and one that is present but empty
    // must look alike in the table, as must no bitrate and a bitrate of 0.
    for (const QvMovieInfo* info : {&missing, &empty}) {
        SCOPED_TRACE(info == &missing ? "missing" : "empty");
        expectSection(*info, QvInfoSectionGeneral, {"General", {"Format", "Bitrate"}, {"-", "0 kb/s"}, "ValueCell"});
        for (int section : {QvInfoSectionVideo, QvInfoSectionAudio, QvInfoSectionSubtitles}) {
            expectSection(*info, section, {std::nullopt, {}, {}, ""});
        }
        // Still headed, over no rows.
        expectSection(*info, QvInfoSectionMetadata, {"Metadata", {}, {}, "ValueCell"});
    }
}

TEST(QvMovieInfoTable, BitrateIsWholeKilobitsWithTheRemainderDropped) {
    // The remainder is dropped, not rounded: 1234567 / 1000 gives 1234, and 999 gives 0 rather
    // than 1.
    const std::pair<std::optional<int64_t>, const char*> cases[] = {
        {1234567, "1234 kb/s"}, {999, "0 kb/s"}, {1000, "1 kb/s"}, {std::nullopt, "0 kb/s"},
        {int64_t{5'000'000'000'000}, "5000000000 kb/s"},  // beyond 32 bits: no wrap-around
    };
    for (const auto& [bitrate, text] : cases) EXPECT_EQ(bitrateText(bitrate), text);
}

}  // namespace
