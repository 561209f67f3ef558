#pragma once
// What the player's stream information table shows, worked out from the decoder's information
// dictionary: five sections (general, video, audio, subtitles, metadata), their headers and
// the texts of each row. The check marks follow the decoder's stream choice and are the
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
    QvInfoSectionCount = 5,
};

struct QvInfoRow {
    std::string cellIdentifier;  // "ValueCell", "VideoCell", "AudioCell" or "SubtitleCell"
    std::string text;
    std::optional<std::string> detail;  // the value-style detail of "ValueCell" rows
};

int infoTableNumberOfRows(const QvMovieInfo& info, int section);
// The localized header, std::nullopt for a section that has no header (no entries to head);
// beyond the five sections an empty text.
std::optional<std::string> infoTableHeader(const QvMovieInfo& info, int section);
// A row inside the section's count.
QvInfoRow infoTableRow(const QvMovieInfo& info, int section, int row);
// Bits per second as whole kilobits, the remainder dropped: 1234567 -> "1234 kb/s".
std::string bitrateText(std::optional<int64_t> bitrate);

}  // namespace qvplayer
