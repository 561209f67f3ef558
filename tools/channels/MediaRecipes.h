#pragma once
// What the sample channels are made of: one recipe per medium, each a list of ffmpeg steps
// run into the medium's own folder of the cache. Pure data, built once; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace channels {

enum class MediaSize {
    Full,   // what a viewer sees: 720p test card and sync test, a ten-minute film, a minute-long news loop
    Small,  // tiny and quick to make, for tests
};

// A file the recipe writes itself before its steps run (subtitles the film is muxed with).
struct RecipeFile {
    std::string name;
    std::string contents;
};

// One run of the ffmpeg tool; its arguments after the program name. It runs in the medium's
// folder, so file names in the arguments are relative to it.
struct RecipeStep {
    std::string name;  // said when the step fails: "film: encode"
    std::vector<std::string> arguments;
};

struct MediaRecipe {
    std::string folder;  // below the size's folder of the cache
    std::string title;   // for progress lines: "Film Club"
    std::vector<RecipeFile> files;
    std::vector<RecipeStep> steps;
    std::vector<std::string> outputs;  // files that must exist once the steps ran

    // Everything the result depends on, as text: a different text means the medium is remade.
    std::string fingerprint() const;
};

// Segment length of the live channels, and what ffmpeg writes for each.
constexpr double kLiveSegmentDuration = 2.0;  // seconds
inline constexpr const char* kLiveIndexName = "index.m3u8";  // ffmpeg's own list of the segments

// The media of one size, and the facts the service needs about them.
struct MediaSet {
    MediaSize size;
    MediaRecipe testCard;   // live HLS segments, folder "testcard"
    MediaRecipe radio;      // live audio-only HLS segments, folder "radio"
    MediaRecipe syncTest;   // live HLS segments, folder "synctest"
    MediaRecipe film;       // "film-club.mkv", folder "film"
    MediaRecipe news;       // "night-news.ts", folder "news"
    MediaRecipe images;     // the house ad and the channel logos, folder "images"
    double newsDuration;    // seconds of one loop of the news file
    double liveDuration;    // seconds of one loop of the test card's and the radio's segments
    double syncTestDuration;  // seconds of one loop of the sync test's segments

    std::vector<const MediaRecipe*> all() const;
};

MediaSet mediaSet(MediaSize size);

// Catch-up of the live test card and radio: segments of kLiveSegmentDuration made one at a time
// when asked for, each the live recipe run for one segment, but with the running clock telling
// the time (UTC, HH:MM:SS) the picture aired at.
enum class ArchiveChannel {
    TestCard,
    Radio,
};

// The archived test card also shows its airing time machine-readably, for tests that read it
// back from a decoded picture: kClockStripCells cells across the full width, from
// kClockStripTop to kClockStripBottom of the height; cell i (0 at the left) is white when bit i
// of the airing time's second of the UTC day is 1, black otherwise.
inline constexpr int kClockStripCells = 17;  // 2^17 > 86400
inline constexpr double kClockStripTop = 0.40;     // of the height
inline constexpr double kClockStripBottom = 0.48;  // of the height

// Where a segment's timestamps start: its second of the UTC day, after a margin that keeps the
// encoders' earlier timestamps (AAC priming, B-frames' decoding times) above zero. A programme
// of the guide never spans midnight, so the segments of one always have increasing timestamps.
inline constexpr int64_t kArchiveTimestampPeriod = 24 * 60 * 60;  // seconds
inline constexpr int64_t kArchiveTimestampMargin = 10;             // seconds
int64_t archiveTimestampOffset(int64_t second);  // seconds

inline constexpr int64_t kAacFrameSamples = 1024;

// The ffmpeg arguments (after the program name) that make the segment of `channel` that aired
// from `second` (unix seconds) into `output`, an MPEG-TS file: same source, size and encoders
// as the live channel, its pictures' timestamps from archiveTimestampOffset(second), its sound
// the AAC frames of a grid counted from midnight UTC that begin within the segment.
std::vector<std::string> archiveSegmentArguments(MediaSize size, ArchiveChannel channel, int64_t second,
                                                 const std::string& output);

// Folder of one size inside the cache: "full" or "small".
std::string sizeFolder(MediaSize size);

// File names in the images folder.
inline constexpr const char* kHouseAdImage = "house-ad.png";
std::string logoImageName(const std::string& channelId);  // "logo-ID.png"

// Channel identifiers, in list order.
inline constexpr const char* kTestCardId = "test-card";
inline constexpr const char* kFilmClubId = "film-club";
inline constexpr const char* kRadioId = "radio";
inline constexpr const char* kNightNewsId = "night-news";
inline constexpr const char* kSyncTestId = "sync-test";
inline constexpr const char* kOffAirId = "off-air";
std::vector<std::string> channelIds();

}  // namespace channels
