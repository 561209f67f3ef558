#pragma once
// What the sample channels are made of: one recipe per medium, each a list of ffmpeg steps
// run into the medium's own folder of the cache. Pure data, built once; any thread.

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
