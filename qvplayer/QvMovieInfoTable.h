#pragma once
// What the player's stream information table shows, worked out from the decoder's information
// dictionary: five sections (general, video, audio, subtitles, metadata), their headers and
// the texts of each row; then, when the application tells what programme is on, a sixth with
// its title, times, sub-title, description and categories. The check marks follow the decoder's stream choice and are the
// player's business.
//
// Pure functions of the dictionary; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "qvplayer/QvMovieDecoder.h"

namespace qvplayer {

enum QvInfoSection : int {
    QvInfoSectionGeneral = 0,
    QvInfoSectionVideo = 1,
    QvInfoSectionAudio = 2,
    QvInfoSectionSubtitles = 3,
    QvInfoSectionMetadata = 4,
    QvInfoSectionProgramme = 5,
    QvInfoSectionCount = 6,
};

// The programme on, as the application's guide tells it, in words ready to show.
struct QvProgrammeInfo {
    std::string title;
    std::string times;  // "20:00–21:30"
    std::string subTitle;
    std::string description;
    std::string categories;  // joined
    bool operator==(const QvProgrammeInfo&) const = default;
};

struct QvInfoRow {
    std::string cellIdentifier;  // "ValueCell", "VideoCell", "AudioCell" or "SubtitleCell"
    std::string text;
    std::optional<std::string> detail;  // the value-style detail of "ValueCell" rows
};

int infoTableNumberOfRows(const QvMovieInfo& info, int section, const QvProgrammeInfo* programme = nullptr);
// The localized header, std::nullopt for a section that has no header (no entries to head);
// beyond the six sections an empty text.
std::optional<std::string> infoTableHeader(const QvMovieInfo& info, int section,
                                           const QvProgrammeInfo* programme = nullptr);
// A row inside the section's count.
QvInfoRow infoTableRow(const QvMovieInfo& info, int section, int row, const QvProgrammeInfo* programme = nullptr);
// Bits per second as whole kilobits, the remainder dropped: 1234567 -> "1234 kb/s".
std::string bitrateText(std::optional<int64_t> bitrate);

}  // namespace qvplayer
