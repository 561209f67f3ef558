/*
 * Lays out a channel's programmes for a span of time from fixed tables of shows, by hashing and
 * with no stored state. channelSchedule picks the table for the channel's kind, turns the
 * channel's id into a seed and walks each day from midnight UTC, asking programmeAt for one
 * programme after another; the stop of one is the start of the next. A start thus depends on the
 * lengths before it, so a day has to be walked from its midnight even when the span begins in the
 * evening. The results point into the tables, which last as long as the program. Reordering or
 * resizing a table changes the schedules built from it.
 */
#include "tools/channels/GuideSchedule.h"

#include <algorithm>
#include <span>

#include "tools/channels/MediaRecipes.h"

namespace channels {
namespace {

// 86400 s is 96 slots of 15 minutes, so midnight is also a slot boundary and cutting a programme
// there keeps the next start on the grid.
constexpr int64_t kDaySeconds = 24 * 60 * 60;

// Titles and texts carry '&', quotes and a few non-ASCII letters on purpose: a guide reader
// meets them in every real guide.
constexpr Show kNewsShows[] = {
    {"Morning Briefing", nullptr, "The night's news, the markets and the weather, with reports from our correspondents.",
     {"News", "Current affairs"}, 60, 120, false},
    {"Night News", nullptr, "The day's stories told in full, with analysis and debate from the studio.", {"News", nullptr},
     30, 60, false},
    {"World Desk", nullptr, "Reports from Europe, the Americas, Asia & the Pacific, and Africa.", {"News", "International"},
     30, 60, false},
    {"Business Hour", nullptr, "Markets, companies and the people who run them.", {"Business", "News"}, 60, 60, false},
    {"Weather Watch", nullptr, "The forecast for the next five days, region by region.", {"Weather", nullptr}, 15, 15, false},
    {"Questions & Answers", nullptr, "Viewers put their questions to a panel of politicians and experts.",
     {"Debate", "Current affairs"}, 45, 60, true},
    {"Sport Tonight", nullptr, "Results, goals and interviews from the day's sport.", {"Sport", "News"}, 15, 30, false},
    {"Headlines", nullptr, nullptr, {"News", nullptr}, 15, 15, false},
};

// The one table with Spanish titles. None of its shows is a series, so film programmes keep season
// and episode at 0.
constexpr Show kFilmShows[] = {
    {"The Long Harbour", "El largo puerto",
     "A lighthouse keeper's daughter finds a letter that was never sent, and follows it across the sea.",
     {"Film", "Drama"}, 90, 120, false},
    {"Midnight at the Observatory", "Medianoche en el observatorio",
     "Two astronomers, one telescope and a comet that nobody else can see.", {"Film", "Mystery"}, 90, 105, false},
    {"Paper Boats", "Barcos de papel", "Three children race their boats down the river to the sea, and the town follows.",
     {"Film", "Family"}, 90, 90, false},
    {"The Cartographer's Apprentice", "El aprendiz del cartógrafo",
     "A map with one island too many sends a young apprentice on the voyage of his life.", {"Film", "Adventure"}, 105, 120,
     false},
    {"Seven Quiet Streets", "Siete calles tranquilas", "A detective has one night to find out why the whole street lies.",
     {"Film", "Thriller"}, 90, 120, false},
    {"A Summer in \"Little Lisbon\"", "Un verano en la \"Pequeña Lisboa\"",
     "A chef, a café and a neighbourhood that will not let either of them fail.", {"Film", "Comedy"}, 90, 105, false},
    {"Coming Soon", "Próximamente", nullptr, {"Trailers", nullptr}, 15, 15, false},
};

constexpr Show kRadioShows[] = {
    {"Breakfast with Doriva Radio", nullptr, "Music, news on the hour and the traffic, to start the day.",
     {"Music", "Talk"}, 90, 120, true},
    {"The Vinyl Hour", nullptr, "Records from the archive, played whole, side A then side B.", {"Music", nullptr}, 60, 60,
     true},
    {"Jazz After Dark", nullptr, "Late-night jazz, from bebop to the new players of the scene.", {"Music", "Jazz"}, 60, 120,
     false},
    {"Drive Time", nullptr, "The songs for the road home, with the travel news every half hour.", {"Music", "Travel"}, 60,
     120, false},
    {"Rock & Roll Requests", nullptr, "Listeners choose the songs; we play them loud.", {"Music", "Rock"}, 60, 60, true},
    {"Radio News", nullptr, "The news, the weather and the travel.", {"News", nullptr}, 15, 15, false},
    {"Classical Evening", nullptr, "An evening of symphonies, concertos and chamber music.", {"Music", "Classical"}, 90, 120,
     false},
};

// Test Card and Clock have no description, so programmeAt gives them no sub-title, although they
// can run longer than the other tables' 15-minute fillers.
constexpr Show kTestShows[] = {
    {"Test Card", nullptr, nullptr, {"Test", nullptr}, 60, 120, false},
    {"Colour Bars & Tone", nullptr, "Reference bars with a 1 kHz tone, to set up your picture and sound.",
     {"Test", "Engineering"}, 15, 30, false},
    {"Lip Sync Check", nullptr, "A flash and a beep on every second: do they come together?", {"Test", nullptr}, 15, 30,
     false},
    {"Engineering Hour", nullptr, "Transmitter maintenance: the picture may come and go.", {"Engineering", nullptr}, 60,
     60, true},
    {"Clock", nullptr, nullptr, {"Test", nullptr}, 15, 30, false},
};

// Also the table tableFor falls back on.
constexpr Show kGeneralShows[] = {
    {"The Great Kitchen Quiz", nullptr, "Four home cooks, three rounds and one golden whisk.", {"Quiz", "Cookery"}, 30, 60,
     true},
    {"Harbour Lives", nullptr, "Love, feuds and fishing boats in a small harbour town.", {"Drama", "Soap"}, 30, 60, true},
    {"Wild Islands", nullptr, "The animals of the world's remotest islands, and how they got there.",
     {"Documentary", "Nature"}, 60, 60, true},
    {"Late & Live", nullptr, "Stand-up comedy from the club downstairs, live and unedited.", {"Comedy", nullptr}, 30, 45,
     false},
    {"Garden Rescue", nullptr, "Two gardeners, one weekend and a garden nobody has touched in years.", {"Lifestyle", nullptr},
     30, 60, true},
    {"Café Society", nullptr, "Conversation over coffee with the guests of the week.", {"Talk", nullptr}, 30, 60, false},
    {"Closedown", nullptr, nullptr, {"Information", nullptr}, 15, 15, false},
};

// A sub-title is drawn without regard to the show, so each one has to make sense under every
// described show of its kind.
constexpr const char* kNewsSubTitles[] = {"Election Special", "The Budget Explained", "Floods in the Valley",
                                          "A Day in Parliament", "Markets Rally", "Storm Warning", "The Summit",
                                          "Results Night"};
constexpr const char* kFilmSubTitles[] = {"Director's Cut", "Restored Edition", "Original Version with Subtitles",
                                          "Widescreen"};
constexpr const char* kRadioSubTitles[] = {"Live from the Studio", "Listeners' Choice", "Songs for a Rainy Day",
                                           "The Summer Sessions", "Back to 1979", "Requests & Dedications",
                                           "New Releases", "Unplugged"};
constexpr const char* kTestSubTitles[] = {"Transmitter A", "Transmitter B", "Reference Level −18 dBFS", "Bars at 75%",
                                          "Grey Scale"};
constexpr const char* kGeneralSubTitles[] = {"The Final", "Series Opener", "A Storm at Sea", "The Wedding",
                                             "Semi-Final: Sweet & Sour", "Return to the Island", "Winter Special",
                                             "Gardens of the South"};

// Views of one kind's two arrays, not copies. Neither may be empty: programmeAt takes a remainder
// by the size of each.
struct KindTable {
    std::span<const Show> shows;
    std::span<const char* const> subTitles;
};

KindTable tableFor(ChannelKind kind) {
    switch (kind) {
        case ChannelKind::Test: return {kTestShows, kTestSubTitles};
        case ChannelKind::Film: return {kFilmShows, kFilmSubTitles};
        case ChannelKind::Radio: return {kRadioShows, kRadioSubTitles};
        case ChannelKind::News: return {kNewsShows, kNewsSubTitles};
        case ChannelKind::General: return {kGeneralShows, kGeneralSubTitles};
    }
    // Reached only by a value that no case above names; it gets the general table.
    return {kGeneralShows, kGeneralSubTitles};
}

// splitmix64's finaliser: every bit of the input moves every bit of the output.
uint64_t mixed(uint64_t x) {
    // Without this addition an input of 0 would stay 0 through all the shifts and multiplications.
    // The arithmetic relies on unsigned 64-bit wrap-around.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Depends on the bytes of the id alone, so a channel keeps its seed from run to run, which
// std::hash does not promise. Changing an id changes the channel's whole schedule.
uint64_t seedOf(const std::string& id) {
    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
    // The cast keeps a byte above 127 from being sign-extended where char is signed; the seed of
    // such an id would otherwise differ between platforms.
    for (const char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return hash;
}

// Rounds down instead of towards zero, for a positive divisor, so that times before 1970 fall in
// the right slot and day: -1 / 900 is 0 with remainder -1, giving -1, while -900 gives -1 with no
// correction.
int64_t floorDiv(int64_t value, int64_t divisor) {
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}

// Draws everything about a programme from one hash, with a different shift for each choice so that
// they vary apart from one another. `start` must lie on a slot boundary and before `dayEnd`.
ScheduledProgramme programmeAt(const KindTable& table, uint64_t seed, int64_t start, int64_t dayEnd) {
    // The slot number is mixed before it meets the seed; combined raw, two seeds differing in a
    // few low bits would give two channels the same programmes in swapped slots.
    const uint64_t hash = mixed(seed ^ mixed(static_cast<uint64_t>(floorDiv(start, kSlotSeconds))));
    const Show& show = table.shows[hash % table.shows.size()];
    // The number of lengths on the 15-minute grid, both ends included: 60 to 120 minutes gives 60
    // / 15 + 1 = 5, so the next line picks 60, 75, 90, 105 or 120. When shortest equals longest
    // there is one step and the length is fixed.
    const int steps = (show.longest - show.shortest) / 15 + 1;
    const int minutes = show.shortest + 15 * static_cast<int>((hash >> 16) % static_cast<uint64_t>(steps));
    // A 60-minute show starting at 23:30 stops at midnight, after 30 minutes.
    ScheduledProgramme programme{start, std::min<int64_t>(start + minutes * 60, dayEnd), &show, nullptr, 0, 0};
    // Most programmes have a sub-title; fillers never do.
    if (show.description != nullptr && (hash >> 24) % 5 != 0) {
        // The remainder 0 out of 5 is left out above, so about one described programme in five has
        // no sub-title.
        programme.subTitle = table.subTitles[(hash >> 32) % table.subTitles.size()];
    }
    // The numbers come from the hash, seasons 1 to 4 and episodes 1 to 12, so they do not count up
    // from one airing to the next.
    if (show.series) {
        programme.season = 1 + static_cast<int>((hash >> 40) % 4);
        programme.episode = 1 + static_cast<int>((hash >> 44) % 12);
    }
    return programme;
}

}  // namespace

std::vector<ScheduledProgramme> channelSchedule(const SampleChannel& channel, int64_t from, int64_t to) {
    const KindTable table = tableFor(channel.kind);
    const uint64_t seed = seedOf(channel.id);
    std::vector<ScheduledProgramme> programmes;
    // Begins at the midnight at or before `from`: for 100000 that is 86400. The loop has no end
    // condition because the return inside it is the way out.
    for (int64_t day = floorDiv(from, kDaySeconds) * kDaySeconds;; day += kDaySeconds) {
        // Each day starts afresh at midnight: the last programme of a day is cut there.
        for (int64_t start = day; start < day + kDaySeconds;) {
            // The day's end is passed in so that the last programme stops exactly there, which
            // ends the inner loop. Every length is at least 15 minutes, so each turn moves
            // forward.
            const ScheduledProgramme programme = programmeAt(table, seed, start, day + kDaySeconds);
            // Has to come before the continue, or a skipped programme would be asked for again
            // without end.
            start = programme.stop;
            // Stop times are exclusive: a programme that ends exactly at `from` is left out, and
            // one that is running at `from` is kept with its true start.
            if (programme.stop <= from) continue;
            programmes.push_back(programme);
            // Tested after the push, so that the first programme starting at or after `to` is
            // included. With `to` at 18:00, one from 17:30 to 18:30 is added and the walk goes on;
            // the one at 18:30 is added and ends it.
            if (programme.start >= to) return programmes;
        }
    }
}

// Goes by the channel's id and not its kind, so another film channel would not inherit the Spanish
// name.
std::vector<std::pair<std::string, std::string>> otherDisplayNames(const SampleChannel& channel) {
    if (channel.id == kFilmClubId) return {{"es", "Club de Cine"}};
    if (channel.id == kNightNewsId) return {{"fr", "Les Nouvelles de la Nuit"}};
    return {};
}

}  // namespace channels
