#include "tools/channels/MediaRecipes.h"

#include <cmath>
#include <cstdio>

namespace channels {
namespace {

// Bumped when the way a recipe is run changes without its arguments changing.
constexpr const char* kRecipeVersion = "doriva-channels media 1";

// Every run: no prompts, no banner, only errors in the log, overwrite.
std::vector<std::string> ffmpeg(std::initializer_list<std::string> arguments) {
    std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), arguments);
    return all;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A caption box over the picture; `text` is already escaped for the filter graph.
std::string caption(const std::string& text, const std::string& font, const std::string& size, const std::string& y) {
    return "drawtext=font=" + font + ":text='" + text + "':fontsize=" + size + ":x=(w-tw)/2:y=" + y +
           ":fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=8";
}

// The live segments: keyframes exactly every segment, so every segment starts with one and
// lasts the same.
std::vector<std::string> hlsOutput() {
    const std::string segment = seconds(kLiveSegmentDuration);
    return {"-f", "hls", "-hls_time", segment, "-hls_list_size", "0", "-hls_playlist_type", "vod",
            "-hls_segment_filename", "seg%03d.ts", kLiveIndexName};
}

// Whole segments, and whole AAC frames at 48 kHz (1024 samples: 16 s and 64 s are 750 and
// 3000 frames), so that one pass ends exactly where the next begins.
double liveDuration(MediaSize size) {
    return size == MediaSize::Small ? 16 : 64;
}

// The test card's sources, captions and encoders for `length` seconds, up to the output;
// `clock` is the running clock's text, `overlays` more filters after the captions (or empty).
std::vector<std::string> testCardEncode(MediaSize size, const std::string& length, const std::string& clock,
                                        const std::string& overlays) {
    const bool small = size == MediaSize::Small;
    std::string filters = caption("Doriva Test Card", "DejaVu Sans", "h/10", "h/8") + "," +
                          caption(clock, "DejaVu Sans Mono", "h/12", "h*3/4");
    if (!overlays.empty()) filters += "," + overlays;
    return ffmpeg({
        "-f", "lavfi", "-i", std::string("testsrc2=size=") + (small ? "320x180" : "1280x720") + ":rate=25",
        "-f", "lavfi", "-i", "sine=frequency=660:beep_factor=2:sample_rate=48000",
        "-t", length,
        "-vf", filters,
        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*2)",
        "-c:a", "aac", "-ac", "2", "-b:a", "96k",
    });
}

MediaRecipe testCard(MediaSize size) {
    MediaRecipe recipe{"testcard", "Doriva Test Card", {}, {}, {kLiveIndexName, "seg000.ts"}};
    std::vector<std::string> args = testCardEncode(size, seconds(liveDuration(size)), "%{pts\\:hms}", "");
    const auto output = hlsOutput();
    args.insert(args.end(), output.begin(), output.end());
    recipe.steps.push_back({"test card: encode", args});
    return recipe;
}

// The radio's source and encoder for `length` seconds, up to the output.
std::vector<std::string> radioEncode(const std::string& length) {
    // A chord that moves, so the sound is not one flat tone.
    return ffmpeg({
        "-f", "lavfi", "-i",
        "aevalsrc=0.2*sin(2*PI*262*t)+0.15*sin(2*PI*(330+20*sin(PI*t/4))*t)+0.1*sin(2*PI*392*t)"
        ":sample_rate=48000:channel_layout=stereo",
        "-t", length, "-c:a", "aac", "-b:a", "96k",
    });
}

MediaRecipe radio(MediaSize size) {
    MediaRecipe recipe{"radio", "Doriva Radio", {}, {}, {kLiveIndexName, "seg000.ts"}};
    std::vector<std::string> args = radioEncode(seconds(liveDuration(size)));
    const auto output = hlsOutput();
    args.insert(args.end(), output.begin(), output.end());
    recipe.steps.push_back({"radio: encode", args});
    return recipe;
}

// The test card's machine-readable clock (see MediaRecipes.h): a black strip, and over it one
// white cell per bit that is set in the second of the day the picture aired at, `t` being the
// time into the segment that began at second `dayStart` of the day.
std::string clockStrip(int64_t dayStart) {
    char top[16];
    char height[16];
    std::snprintf(top, sizeof top, "%g", kClockStripTop);
    std::snprintf(height, sizeof height, "%g", kClockStripBottom - kClockStripTop);
    const std::string band = std::string(":y=ih*") + top + ":h=ih*" + height;
    std::string filters = "drawbox=x=0:w=iw" + band + ":color=black:t=fill";
    for (int bit = 0; bit < kClockStripCells; ++bit) {
        // One pixel wider than a cell, so that rounding leaves no gap between two white cells.
        filters += ",drawbox=x=iw*" + std::to_string(bit) + "/" + std::to_string(kClockStripCells) + ":w=iw/" +
                   std::to_string(kClockStripCells) + "+1" + band + ":color=white:t=fill:enable='mod(floor((" +
                   std::to_string(dayStart) + "+t)/" + std::to_string(1L << bit) + ")\\,2)'";
    }
    return filters;
}

// Whole seconds, so that every pass has its flashes and beeps at the same points of the
// second, and a multiple of 8 s, so that it is whole segments and whole AAC frames (375 per
// 8 s) and the sound of one pass ends exactly where the next begins.
double syncTestDuration(MediaSize size) {
    return size == MediaSize::Small ? 16 : 48;
}

// Black, with one white picture and a 40 ms beep of 1 kHz starting at the same timestamp at
// every whole second: how far apart a player shows them is how far out of step it plays.
MediaRecipe syncTest(MediaSize size) {
    const bool small = size == MediaSize::Small;
    const double duration = syncTestDuration(size);
    const long aacFrames = std::lround(duration * 48000 / 1024);  // of 1024 samples at 48 kHz
    MediaRecipe recipe{"synctest", "Doriva Sync Test", {}, {}, {kLiveIndexName, "seg000.ts"}};
    std::vector<std::string> args = ffmpeg({
        "-f", "lavfi", "-t", seconds(duration), "-i",
        std::string("color=c=black:size=") + (small ? "320x180" : "1280x720") +
            ":rate=25,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n,25),1)'",
        // The sound goes on past the end, so that the last AAC frame of a pass is encoded with
        // the beep that opens the next pass, as it is played after the wrap.
        "-f", "lavfi", "-t", seconds(duration + 1), "-i",
        "aevalsrc='if(lt(mod(t,1),0.04),0.5*sin(2*PI*1000*t),0)':sample_rate=48000:channel_layout=stereo",
        // No B-frames: pictures come in the order they are shown, with no reordering delay.
        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "0",
        "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-force_key_frames", "expr:gte(t,n_forced*2)",
        "-c:a", "aac", "-ac", "2", "-b:a", "96k",
        // Only the frames of the pass itself are kept. The encoder's first packet is its priming,
        // 1024 samples before the first picture: kept, the sound would start 21 ms ahead of the
        // picture and, at every wrap, overlap the last frame of the pass before.
        "-bsf:a", "noise=drop='not(between(n\\,1\\," + std::to_string(aacFrames) + "))'",
    });
    const auto output = hlsOutput();
    args.insert(args.end(), output.begin(), output.end());
    recipe.steps.push_back({"sync test: encode", args});
    return recipe;
}

std::string srtTime(int totalSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d,000", totalSeconds / 3600, totalSeconds / 60 % 60, totalSeconds % 60);
    return text;
}

std::string assTime(int totalSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d:%02d.00", totalSeconds / 3600, totalSeconds / 60 % 60, totalSeconds % 60);
    return text;
}

// One cue every six seconds, shown for four, in each language.
constexpr int kCueEvery = 6;  // seconds
constexpr int kCueShown = 4;  // seconds

std::string englishSubtitles(int duration) {
    std::string srt;
    int index = 1;
    for (int start = 1; start + kCueShown <= duration; start += kCueEvery, ++index) {
        srt += std::to_string(index) + "\n" + srtTime(start) + " --> " + srtTime(start + kCueShown) + "\n" +
               "Film Club, scene " + std::to_string(index) + "\n<i>English subtitles</i>\n\n";
    }
    return srt;
}

std::string spanishSubtitles(int duration) {
    std::string ass =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
        "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
        "MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,24,&H0000FFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,"
        "20,20,20,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    int index = 1;
    for (int start = 1; start + kCueShown <= duration; start += kCueEvery, ++index) {
        ass += "Dialogue: 0," + assTime(start) + "," + assTime(start + kCueShown) + ",Default,,0,0,0,,Club de cine, " +
               "escena " + std::to_string(index) + "\\N{\\i1}Subtítulos en español{\\i0}\n";
    }
    return ass;
}

MediaRecipe film(MediaSize size) {
    const bool small = size == MediaSize::Small;
    const int duration = small ? 20 : 600;
    const std::string length = seconds(duration);
    MediaRecipe recipe{"film", "Film Club", {}, {}, {"film-club.mkv"}};
    recipe.files = {{"english.srt", englishSubtitles(duration)}, {"spanish.ass", spanishSubtitles(duration)}};
    recipe.steps.push_back({"film: encode", ffmpeg({
        "-f", "lavfi", "-i", std::string("testsrc=size=") + (small ? "320x180" : "640x360") + ":rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
        "-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000",
        "-i", "english.srt", "-i", "spanish.ass",
        "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:s", "-map", "4:s", "-t", length,
        "-vf", caption("Film Club", "DejaVu Sans", "h/10", "h/12"),
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-ac", "2", "-b:a", "64k", "-c:s:0", "srt", "-c:s:1", "ass",
        "-metadata", "title=Film Club",
        "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=English",
        "-metadata:s:a:1", "language=spa", "-metadata:s:a:1", "title=Español",
        "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "title=English",
        "-metadata:s:s:1", "language=spa", "-metadata:s:s:1", "title=Español",
        "film-club.mkv",
    })});
    return recipe;
}

MediaRecipe news(MediaSize size, double duration) {
    MediaRecipe recipe{"news", "Night News", {}, {}, {"night-news.ts"}};
    // Made at 50 pictures a second and woven into top-field-first frames at 25, so that
    // motion differs between the two fields the way broadcast video does.
    recipe.steps.push_back({"night news: encode", ffmpeg({
        "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50",
        "-f", "lavfi", "-i", "sine=frequency=523:beep_factor=3:sample_rate=48000",
        "-t", seconds(duration),
        "-vf", caption("Night News", "DejaVu Sans", "h/10", "h/8") + ",tinterlace=mode=interleave_top,setfield=tff",
        "-c:v", "libx264", "-preset", size == MediaSize::Small ? "ultrafast" : "veryfast",
        "-flags", "+ildct+ilme", "-x264-params", "tff=1", "-pix_fmt", "yuv420p", "-g", "25",
        "-c:a", "mp2", "-ac", "2", "-b:a", "128k",
        "-f", "mpegts", "night-news.ts",
    })});
    return recipe;
}

struct Logo {
    const char* id;
    const char* initials;
    const char* colour;
};

MediaRecipe images() {
    MediaRecipe recipe{"images", "images", {}, {}, {kHouseAdImage}};
    recipe.steps.push_back({"images: house ad", ffmpeg({
        "-f", "lavfi", "-i", "color=c=0x1f4e8c:size=320x50",
        "-vf", "drawtext=font=DejaVu Sans:text='Doriva TV  ·  live channels':fontsize=20:x=(w-tw)/2:y=(h-th)/2:"
               "fontcolor=white",
        "-frames:v", "1", kHouseAdImage,
    })});
    const Logo logos[] = {
        {kTestCardId, "TC", "0x2d7d46"}, {kFilmClubId, "FC", "0x8c1f4e"}, {kRadioId, "R", "0xb8860b"},
        {kNightNewsId, "NN", "0x1f3c8c"}, {kSyncTestId, "ST", "0x6b2d8c"}, {kOffAirId, "OA", "0x555555"},
    };
    for (const Logo& logo : logos) {
        const std::string name = logoImageName(logo.id);
        recipe.steps.push_back({std::string("images: logo ") + logo.id, ffmpeg({
            "-f", "lavfi", "-i", std::string("color=c=") + logo.colour + ":size=96x96",
            "-vf", std::string("drawtext=font=DejaVu Sans:text='") + logo.initials +
                       "':fontsize=40:x=(w-tw)/2:y=(h-th)/2:fontcolor=white",
            "-frames:v", "1", name,
        })});
        recipe.outputs.push_back(name);
    }
    return recipe;
}

}  // namespace

std::string MediaRecipe::fingerprint() const {
    std::string text = std::string(kRecipeVersion) + "\n";
    for (const RecipeFile& file : files) {
        text += "file " + file.name + " " + std::to_string(file.contents.size()) + "\n" + file.contents + "\n";
    }
    for (const RecipeStep& step : steps) {
        text += "step " + step.name + "\n";
        for (const std::string& argument : step.arguments) text += "  " + argument + "\n";
    }
    for (const std::string& output : outputs) text += "output " + output + "\n";
    return text;
}

std::vector<const MediaRecipe*> MediaSet::all() const {
    return {&images, &testCard, &radio, &syncTest, &news, &film};
}

MediaSet mediaSet(MediaSize size) {
    const double newsDuration = size == MediaSize::Small ? 6 : 60;
    return {size,     testCard(size), radio(size),        syncTest(size),        film(size), news(size, newsDuration),
            images(), newsDuration,   liveDuration(size), syncTestDuration(size)};
}

std::string sizeFolder(MediaSize size) {
    return size == MediaSize::Small ? "small" : "full";
}

std::string logoImageName(const std::string& channelId) {
    return "logo-" + channelId + ".png";
}

int64_t archiveTimestampOffset(int64_t second) {
    const int64_t ofDay = ((second % kArchiveTimestampPeriod) + kArchiveTimestampPeriod) % kArchiveTimestampPeriod;
    return kArchiveTimestampMargin + ofDay;
}

std::vector<std::string> archiveSegmentArguments(MediaSize size, ArchiveChannel channel, int64_t second,
                                                 const std::string& output) {
    const std::string length = seconds(kLiveSegmentDuration);
    const int64_t ofDay = archiveTimestampOffset(second) - kArchiveTimestampMargin;
    std::vector<std::string> args;
    if (channel == ArchiveChannel::TestCard) {
        // The running clock tells the time the picture aired at, in UTC.
        args = testCardEncode(size, length, "%{pts\\:gmtime\\:" + std::to_string(second) + "\\:%T}",
                              clockStrip(ofDay));
    } else {
        args = radioEncode(length);
    }
    // Segments are encoded apart, yet a playlist of them must play as one stream. The sound of
    // the day is cut in AAC frames of 1024 samples counted from midnight: a segment carries
    // those that begin within its 2 s, without the encoder's priming frame before them, so
    // its sound follows the segment before's without gap or overlap.
    const int64_t sampleRate = 48000;
    const int64_t daySample = ofDay * sampleRate;
    const int64_t firstFrame = (daySample + kAacFrameSamples - 1) / kAacFrameSamples;
    const int64_t endFrame =
        (daySample + static_cast<int64_t>(kLiveSegmentDuration) * sampleRate + kAacFrameSamples - 1) / kAacFrameSamples;
    const int64_t lead = firstFrame * kAacFrameSamples - daySample;  // samples before the first frame
    const std::vector<std::string> out = {
        "-af", "atrim=start_sample=" + std::to_string(lead) +
                   ":end_sample=" + std::to_string(lead + (endFrame - firstFrame) * kAacFrameSamples),
        "-bsf:a", "noise=drop='eq(n\\,0)'",
        "-output_ts_offset", std::to_string(archiveTimestampOffset(second)),
        // No mux delay: the first picture's timestamp is the offset itself, not 1.4 s after it.
        "-muxdelay", "0", "-muxpreload", "0",
        // Each segment's continuity counters start afresh: marked, so that a demuxer reading
        // segment after segment does not take the jump for lost packets.
        "-mpegts_flags", "+initial_discontinuity",
        "-f", "mpegts", output,
    };
    args.insert(args.end(), out.begin(), out.end());
    return args;
}

std::vector<std::string> channelIds() {
    return {kTestCardId, kFilmClubId, kRadioId, kNightNewsId, kSyncTestId, kOffAirId};
}

}  // namespace channels
