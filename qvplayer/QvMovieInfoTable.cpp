/*
 * Turns a movie's stream information, and optionally a programme's details, into the contents of a
 * sectioned table: row counts, headers and cell texts. The three infoTable functions keep no state
 * and work everything out from their arguments on each call, so a caller must pass the same info
 * and programme to all of them for counts and rows to agree. The count comes first; row indexes
 * run from 0 below it. Stream sections read their lists through shared helpers, while the
 * programme section is filtered down to its non-empty fields before it is counted or indexed.
 */
#include "qvplayer/QvMovieInfoTable.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/CapitalizedString.h"

namespace qvplayer {

namespace {

// An absent list and an empty one both count as 0, so callers need not tell them apart.
size_t entries(const std::optional<std::vector<std::string>>& list) { return list ? list->size() : 0; }

// The pointer refers into `info` and is good only while that object lives unchanged; null stands
// for an absent list or a section without streams.
const std::vector<std::string>* listOf(const QvMovieInfo& info, int section) {
    switch (section) {
    case QvInfoSectionVideo:
        return info.video ? &*info.video : nullptr;
    case QvInfoSectionAudio:
        return info.audio ? &*info.audio : nullptr;
    case QvInfoSectionSubtitles:
        return info.subtitles ? &*info.subtitles : nullptr;
    default:
        return nullptr;
    }
}

// A null list or an index outside it gives an empty string. The sign is tested before the cast,
// since -1 as size_t would become a huge number.
std::string entry(const std::vector<std::string>* list, int index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size()) return std::string();
    return (*list)[static_cast<size_t>(index)];
}

// The programme's rows that have something to say, as (label, text).
std::vector<std::pair<std::string, std::string>> programmeRows(const QvProgrammeInfo* programme) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (!programme) return rows;
    const auto add = [&rows](const char* label, const std::string& text) {
        // Skipping empty texts closes the gaps: with only a title and a description, Description
        // is row 1, not row 3.
        if (!text.empty()) rows.emplace_back(platform::localizedString(label), text);
    };
    add("Title", programme->title);
    add("Time", programme->times);
    add("Episode", programme->subTitle);
    add("Description", programme->description);
    add("Categories", programme->categories);
    return rows;
}

}  // namespace

int infoTableNumberOfRows(const QvMovieInfo& info, int section, const QvProgrammeInfo* programme) {
    switch (section) {
    case QvInfoSectionGeneral:
        return 2;
    case QvInfoSectionVideo:
        return static_cast<int>(entries(info.video));
    case QvInfoSectionAudio:
        return static_cast<int>(entries(info.audio));
    case QvInfoSectionSubtitles:
        // "Disable" above the streams, and nothing at all without streams.
        return entries(info.subtitles) ? static_cast<int>(entries(info.subtitles)) + 1 : 0;
    case QvInfoSectionMetadata:
        return info.metadata ? static_cast<int>(info.metadata->size()) : 0;
    case QvInfoSectionProgramme:
        return static_cast<int>(programmeRows(programme).size());
    default:
        return 0;
    }
}

// No value means the section has no header, whereas an unknown section gets an empty string.
// Metadata keeps its header even when it has no rows.
std::optional<std::string> infoTableHeader(const QvMovieInfo& info, int section, const QvProgrammeInfo* programme) {
    switch (section) {
    case QvInfoSectionGeneral:
        return platform::localizedString("General");
    case QvInfoSectionVideo:
        if (!entries(info.video)) return std::nullopt;
        return platform::localizedString("Video");
    case QvInfoSectionAudio:
        if (!entries(info.audio)) return std::nullopt;
        return platform::localizedString("Audio");
    case QvInfoSectionSubtitles:
        if (!entries(info.subtitles)) return std::nullopt;
        return platform::localizedString("Subtitles");
    case QvInfoSectionMetadata:
        return platform::localizedString("Metadata");
    case QvInfoSectionProgramme:
        if (programmeRows(programme).empty()) return std::nullopt;
        return platform::localizedString("Programme");
    default:
        return std::string();
    }
}

QvInfoRow infoTableRow(const QvMovieInfo& info, int section, int row, const QvProgrammeInfo* programme) {
    switch (section) {
    case QvInfoSectionGeneral:
        if (row == 0) return {"ValueCell", platform::localizedString("Format"), info.format.value_or("-")};
        return {"ValueCell", platform::localizedString("Bitrate"), bitrateText(info.bitrate)};
    case QvInfoSectionVideo:
        return {"VideoCell", entry(listOf(info, section), row), std::nullopt};
    case QvInfoSectionAudio:
        return {"AudioCell", entry(listOf(info, section), row), std::nullopt};
    case QvInfoSectionSubtitles:
        if (row == 0) return {"SubtitleCell", platform::localizedString("Disable"), std::nullopt};
        // Row 0 is taken by "Disable", so stream n sits at row n + 1: row 1 shows list entry 0.
        return {"SubtitleCell", entry(listOf(info, section), row - 1), std::nullopt};
    case QvInfoSectionMetadata:
        if (info.metadata && row >= 0 && static_cast<size_t>(row) < info.metadata->size()) {
            const auto& [key, value] = (*info.metadata)[static_cast<size_t>(row)];
            return {"ValueCell", platform::capitalizedString(key), value};
        }
        return {"ValueCell", std::string(), std::string()};
    case QvInfoSectionProgramme: {
        // Built by the same filter as the row count, so an index below that count lands on the
        // matching row.
        const auto rows = programmeRows(programme);
        if (row >= 0 && static_cast<size_t>(row) < rows.size()) {
            return {"ValueCell", rows[static_cast<size_t>(row)].first, rows[static_cast<size_t>(row)].second};
        }
        return {"ValueCell", std::string(), std::string()};
    }
    default:
        return {"ValueCell", std::string(), std::nullopt};
    }
}

// Integer division drops the remainder: 1999 gives "1 kb/s", and an absent bitrate reads "0 kb/s".
// The buffer has room for the longest 64-bit value plus the unit.
std::string bitrateText(std::optional<int64_t> bitrate) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " kb/s", bitrate.value_or(0) / 1000);
    return text;
}

}  // namespace qvplayer
