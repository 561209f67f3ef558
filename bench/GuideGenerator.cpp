// guide_generator: a large programme guide and a playlist of the same channels, for the guide
// benchmarks. Writes an XMLTV guide gzip-compressed as it is made (it never sits in memory
// whole) and an extended M3U playlist:
//
//   guide_generator OUT.xml.gz OUT.m3u [--channels 2000] [--days 8] [--start UNIX_SECONDS]
//                   [--megabytes N]
//
// The guide is shaped like those that providers publish: channels with display names (some in
// a second language) and icons; programmes of 15 minutes to 2 hours, in the channels' local
// times, with titles, sub-titles, descriptions of 200 to 600 characters, credits, categories,
// episode numbers in two systems, ratings, and for channels of countries with a language other
// than English a second title and often a second description. Some channels leave out stop
// times, as some grabbers do. 2,000 channels over 8 days make about 1 GB of XML; --megabytes
// stretches or shrinks the descriptions to reach another size.
//
// The playlist has the same channels: most with tvg-id equal to the guide's id, about 10%
// without tvg-id (their name is one of the guide's display names) and about 5% with an "@HD"
// feed suffix on one side only.
//
// Deterministic: a fixed seed, and each channel draws from generators of its own. The words of
// descriptions come from a generator apart, so that everything else comes out the same at any
// description length: --megabytes measures the guide once, then writes it.

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/CivilTime.h"

namespace {

// The channel list and the generators of each channel all start from this value; another one gives
// another guide and playlist.
constexpr uint64_t kSeed = 0x6775696465676e31ull;
constexpr int64_t kSlot = 15 * 60;                  // seconds: programmes start on the quarter hour
constexpr int64_t kDefaultStart = 1780272000;       // 2026-06-01 00:00 UTC
constexpr size_t kSpillBytes = 1 << 20;             // XML made before it goes to the compressor
constexpr int kCompressionLevel = Z_BEST_SPEED;     // decompression costs the same at any level
constexpr double kSmallestScale = 0.05;             // of descriptions: 10 to 30 characters

// ---------------------------------------------------------------------------------------------
// Command line

struct Options {
    // The two paths are required. An empty `megabytes` means that descriptions keep their natural
    // length and no measuring pass is made.
    std::string guidePath;
    std::string playlistPath;
    size_t channels = 2000;
    int days = 8;
    int64_t start = kDefaultStart;
    std::optional<double> megabytes;
};

const char* kUsage =
    "usage: guide_generator OUT.xml.gz OUT.m3u [--channels N] [--days N] [--start UNIX_SECONDS] "
    "[--megabytes N]\n";

// Returns nothing for any command line it cannot use; main then prints the usage and exits with 2.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // std::stoul and its relatives throw when a text has no number in front or the number does
        // not fit; both cases end in the usage text.
        try {
            if (arg == "--channels" && hasValue) {
                options.channels = std::stoul(argv[++i]);
            } else if (arg == "--days" && hasValue) {
                options.days = std::stoi(argv[++i]);
            } else if (arg == "--start" && hasValue) {
                options.start = std::stoll(argv[++i]);
            } else if (arg == "--megabytes" && hasValue) {
                options.megabytes = std::stod(argv[++i]);
            } else if (arg.starts_with("--")) {
                // Unknown flags land here, and so does a known flag that comes last without its
                // value, because the branches above ask for one.
                return std::nullopt;
            } else {
                // Paths may stand anywhere between the flags; only their order counts, the guide
                // first.
                positional.push_back(arg);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // With no channels or no days there would be no descriptions, and scaleFor would divide by
    // zero.
    if (positional.size() != 2 || options.channels == 0 || options.days <= 0 ||
        (options.megabytes && *options.megabytes <= 0)) {
        return std::nullopt;
    }
    options.guidePath = positional[0];
    options.playlistPath = positional[1];
    return options;
}

// ---------------------------------------------------------------------------------------------
// Randomness: splitmix64, fast and the same everywhere.

class Rng {
public:
    // The seed is the whole state, so equal seeds give equal sequences.
    explicit Rng(uint64_t seed) : _state(seed) {}
    uint64_t next() {
        // The state only ever grows by an odd constant, modulo 2^64, so it passes through all
        // 64-bit values before it repeats. The shifts and multiplications then mix its bits.
        // Unsigned overflow is well defined, which the results depend on.
        uint64_t z = (_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // `bound` must not be 0. Each call takes exactly one number from the sequence, so a draw added
    // or removed anywhere changes all that the same generator makes afterwards.
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
    // 0 is never true and 100 is always true, but a number is drawn in both cases.
    bool percent(unsigned chance) { return below(100) < chance; }
    // The span must not be empty. Callers that pass a plain array name T themselves, since it
    // cannot be deduced through the conversion to a span.
    template <typename T>
    const T& pick(std::span<const T> items) { return items[below(items.size())]; }

private:
    uint64_t _state;
};

// ---------------------------------------------------------------------------------------------
// Words. Texts are drawn from these; none needs escaping except where noted.

constexpr const char* kEnglish[] = {
    "the", "the", "the", "a", "a", "of", "of", "and", "and", "to", "to", "in", "in", "with", "for", "on", "at",
    "from", "by", "after", "before", "while", "when", "but", "as", "his", "her", "their", "its", "new", "old",
    "young", "last", "first", "small", "great", "long", "dark", "bright", "quiet", "strange", "secret", "lost",
    "famous", "local", "northern", "southern", "coastal", "mountain", "city", "village", "island", "river",
    "harbour", "station", "kitchen", "garden", "hospital", "school", "market", "family", "friend", "brother",
    "sister", "mother", "father", "daughter", "son", "teacher", "doctor", "detective", "captain", "chef",
    "farmer", "reporter", "stranger", "neighbour", "team", "crew", "journey", "storm", "summer", "winter",
    "night", "morning", "evening", "weekend", "season", "history", "story", "mystery", "secret", "letter",
    "photograph", "map", "key", "house", "road", "bridge", "forest", "desert", "valley", "lake", "coast",
    "country", "world", "life", "love", "truth", "danger", "chance", "plan", "fortune", "deal", "race", "match",
    "final", "record", "song", "band", "concert", "recipe", "dinner", "holiday", "wedding", "birthday",
    "discovers", "finds", "follows", "meets", "returns", "leaves", "travels", "learns", "decides", "tries",
    "helps", "faces", "hides", "reveals", "builds", "loses", "wins", "joins", "explores", "investigates",
    "remembers", "answers", "chooses", "prepares", "visits", "uncovers", "protects", "challenges", "celebrates",
    "must", "will", "can", "never", "always", "soon", "again", "together", "alone", "finally", "suddenly",
    "unexpected", "dangerous", "beautiful", "difficult", "important", "ancient", "modern", "remote", "hidden",
    "wild", "rare", "golden", "silver", "broken", "forgotten", "missing", "rival", "clever", "brave", "honest",
    "years", "days", "hours", "weeks", "people", "animals", "birds", "whales", "wolves", "bees", "engineers",
    "scientists", "players", "guests", "viewers", "experts", "presenters", "cooks", "gardeners", "architects",
    "between", "through", "across", "under", "over", "around", "beyond", "without", "against", "towards",
    "one", "two", "three", "four", "five", "twenty", "hundred", "thousand", "million", "every", "some", "many",
    "nobody", "everyone", "something", "nothing", "somewhere", "home", "work", "money", "power", "time", "place",
    "it's", "don't", "can't", "O'Brien's", "rock-and-roll", "behind-the-scenes", "late-night", "award-winning",
};

// A sentence in each of the channels' other languages; accents and ß on purpose.
constexpr const char* kGerman[] = {
    "der", "die", "das", "und", "mit", "für", "nach", "über", "eine", "einen", "seine", "ihre", "neue", "alte",
    "Familie", "Stadt", "Geschichte", "Reise", "Geheimnis", "Freund", "Schwester", "Bruder", "Hafen", "Garten",
    "Küche", "Straße", "Brücke", "Sommer", "Winter", "Nacht", "Morgen", "entdeckt", "findet", "kehrt", "zurück",
    "trifft", "muss", "will", "plötzlich", "gemeinsam", "große", "kleine", "gefährliche", "schöne", "Fußball",
    "Spiel", "Mannschaft", "Zuschauer", "Gäste", "Rezept", "Wetter", "Nachrichten", "während", "später",
};
constexpr const char* kFrench[] = {
    "le", "la", "les", "un", "une", "et", "avec", "pour", "après", "dans", "sur", "son", "sa", "leurs", "nouvelle",
    "vieux", "famille", "ville", "histoire", "voyage", "secret", "ami", "sœur", "frère", "port", "jardin",
    "cuisine", "rue", "pont", "été", "hiver", "nuit", "matin", "découvre", "trouve", "revient", "rencontre",
    "doit", "veut", "soudain", "ensemble", "grande", "petite", "dangereuse", "belle", "football", "match",
    "équipe", "invités", "recette", "météo", "informations", "pendant", "plus", "tard", "château", "forêt",
};
constexpr const char* kSpanish[] = {
    "el", "la", "los", "las", "un", "una", "y", "con", "para", "después", "en", "sobre", "su", "sus", "nueva",
    "viejo", "familia", "ciudad", "historia", "viaje", "secreto", "amigo", "hermana", "hermano", "puerto",
    "jardín", "cocina", "calle", "puente", "verano", "invierno", "noche", "mañana", "descubre", "encuentra",
    "vuelve", "conoce", "debe", "quiere", "de", "repente", "juntos", "gran", "pequeña", "peligrosa", "hermosa",
    "fútbol", "partido", "equipo", "invitados", "receta", "tiempo", "noticias", "mientras", "más", "tarde",
    "montaña", "isla", "corazón", "canción",
};
constexpr const char* kItalian[] = {
    "il", "la", "gli", "le", "un", "una", "e", "con", "per", "dopo", "nella", "sulla", "suo", "sua", "nuova",
    "vecchio", "famiglia", "città", "storia", "viaggio", "segreto", "amico", "sorella", "fratello", "porto",
    "giardino", "cucina", "strada", "ponte", "estate", "inverno", "notte", "mattina", "scopre", "trova",
    "ritorna", "incontra", "deve", "vuole", "improvvisamente", "insieme", "grande", "piccola", "pericolosa",
    "bella", "calcio", "partita", "squadra", "ospiti", "ricetta", "meteo", "notizie", "mentre", "più", "tardi",
};
constexpr const char* kDutch[] = {
    "de", "het", "een", "en", "met", "voor", "na", "over", "zijn", "haar", "nieuwe", "oude", "familie", "stad",
    "verhaal", "reis", "geheim", "vriend", "zus", "broer", "haven", "tuin", "keuken", "straat", "brug", "zomer",
    "winter", "nacht", "ochtend", "ontdekt", "vindt", "keert", "terug", "ontmoet", "moet", "wil", "plotseling",
    "samen", "grote", "kleine", "gevaarlijke", "mooie", "voetbal", "wedstrijd", "ploeg", "gasten", "recept",
    "weer", "nieuws", "tijdens", "later", "café", "één",
};

// Plain lower-case ASCII, so the words made of them can go into ids, URLs and XML as they are.
constexpr const char* kSyllables[] = {
    "ka", "ri", "mo", "len", "ta", "sa", "vel", "dor", "an", "mi", "ro", "na", "el", "is", "ber", "tin", "ga",
    "lo", "fen", "ra", "to", "mar", "li", "ne", "sol", "van", "der", "bri", "co", "har", "ni", "pe", "ul", "da",
    "ven", "ko", "lia", "ser", "mon", "tes",
};

// The values index the table in traitsOf, so both have to keep the same order.
enum class Genre { News, Sport, Movies, Kids, Music, Documentary, Entertainment, Shopping };
// Repeated entries are weights: of 11 draws, on average 3 give Entertainment, 2 give Movies and 1
// each of the others.
constexpr Genre kGenres[] = {Genre::News,  Genre::Sport,         Genre::Movies,        Genre::Kids,
                             Genre::Music, Genre::Documentary,   Genre::Entertainment, Genre::Entertainment,
                             Genre::Movies, Genre::Entertainment, Genre::Shopping};

// What sets the channels of one genre apart: makeChannels takes the name, makeShows the categories
// and percentages, writeProgrammes the lengths.
struct GenreTraits {
    const char* channelWord;         // in the channel's English name
    const char* groupTitle;          // the playlist's group
    std::vector<const char*> categories;
    // Repeated lengths are weights: {1, 2, 2, 2, 4} gives half an hour in three draws of five.
    std::vector<int> slots;          // lengths to draw from, in quarter hours (1..8)
    unsigned seriesPercent;          // shows that have numbered episodes
    unsigned castPercent;            // shows with a director, a cast and a review
    // Also written as the name of the XML element around each person, so it has to be a valid one.
    const char* host;                // the credit of the others' people: "presenter", "commentator"
};

const GenreTraits& traitsOf(Genre genre) {
    // Built on the first call and kept, so the returned reference stays valid until the program
    // ends. One row for each Genre, in the order of the enum.
    static const GenreTraits traits[] = {
        {"News", "News", {"News", "Current affairs", "Weather", "Politics", "Business"}, {1, 2, 2, 2, 4}, 10, 0,
         "presenter"},
        {"Sport", "Sport", {"Sport", "Football", "Tennis", "Motor sport", "Athletics", "Cycling"}, {2, 4, 6, 8}, 30, 5,
         "commentator"},
        {"Cinema", "Movies", {"Film", "Drama", "Comedy", "Thriller", "Action", "Romance", "Science fiction", "Western"},
         {1, 6, 7, 8, 8}, 5, 95, "presenter"},
        {"Kids", "Kids", {"Children", "Animation", "Education", "Family"}, {1, 1, 2, 2}, 90, 40, "presenter"},
        {"Music", "Music", {"Music", "Pop", "Rock", "Jazz", "Classical", "Concert"}, {1, 2, 2, 4}, 30, 20, "presenter"},
        {"Docs", "Documentary", {"Documentary", "Nature", "History", "Science", "Travel"}, {2, 4, 4}, 70, 30,
         "presenter"},
        {"TV", "Entertainment", {"Entertainment", "Talk", "Quiz", "Reality", "Sitcom", "Soap", "Cookery & food"},
         {2, 2, 4, 4, 6}, 75, 60, "guest"},
        {"Shop", "Shopping", {"Shopping", "Lifestyle"}, {1, 2, 4}, 0, 0, "presenter"},
    };
    return traits[static_cast<int>(genre)];
}

// A null `language` goes with empty `words`. Picking from an empty list would be a division by
// zero, so code that draws local words first checks the language, or a local title that exists
// only where there is one.
struct Country {
    const char* code;       // of the guide id
    const char* name;       // of the playlist group
    const char* language;   // of second texts; nullptr: English only
    std::span<const char* const> words;
    // One fixed offset for the whole guide; no clock change happens inside it.
    int offsetMinutes;      // of the local times the guide is written in
    const char* ratingSystem;
};

const Country kCountries[] = {
    {"uk", "United Kingdom", nullptr, {}, 60, "BBFC"},   {"us", "United States", nullptr, {}, -240, "VCHIP"},
    {"de", "Germany", "de", kGerman, 120, "FSK"},        {"fr", "France", "fr", kFrench, 120, "CSA"},
    {"es", "Spain", "es", kSpanish, 120, "ICAA"},        {"it", "Italy", "it", kItalian, 120, "AGCOM"},
    {"nl", "Netherlands", "nl", kDutch, 120, "Kijkwijzer"}, {"ca", "Canada", "fr", kFrench, -240, "CHVRS"},
    {"au", "Australia", nullptr, {}, 600, "ACB"},        {"in", "India", nullptr, {}, 330, "CBFC"},
};

// ---------------------------------------------------------------------------------------------
// Text making

void appendEscaped(std::string& out, std::string_view text) {
    // Goes byte by byte, which is fine for UTF-8: the bytes of a multi-byte character never equal
    // one of these ASCII signs. Apostrophes can stay because the attributes are written in double
    // quotes. "Cookery & food" becomes "Cookery &amp; food".
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

std::string capitalised(std::string word) {
    // Only a to z are changed. A word that starts with an accented letter, such as "été", keeps
    // its small letter, since its first byte is just part of a character.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Strings together random syllables; "ka", "ri" and "mo" give "Karimo".
std::string madeUpWord(Rng& rng, size_t syllables) {
    std::string word;
    for (size_t i = 0; i < syllables; ++i) word += rng.pick<const char*>(kSyllables);
    return capitalised(word);
}

// Two words of two or three syllables each. They hold ASCII letters only, so the credits write
// names without escaping.
std::string personName(Rng& rng) {
    return madeUpWord(rng, 2 + rng.below(2)) + " " + madeUpWord(rng, 2 + rng.below(2));
}

// Joins `count` random words, each capitalised, with single spaces. The word lists hold no sign
// that XML would need escaped.
std::string wordsTitle(Rng& rng, std::span<const char* const> words, size_t count) {
    std::string title;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) title += ' ';
        title += capitalised(rng.pick<const char*>(words));
    }
    return title;
}

// Sentences of random words up to about `length` characters: text that compresses like prose.
void appendProse(std::string& out, Rng& rng, std::span<const char* const> words, size_t length) {
    // Only the text added here counts towards `length`, whatever `out` held before. The length is
    // in bytes, so accented letters count as two.
    const size_t start = out.size();
    size_t sentence = 0;
    // The length is checked before each word, so the text ends with a whole word and may run past
    // the limit by that word and its punctuation. A length of 0 adds nothing.
    while (out.size() - start < length) {
        // `sentence` is the number of words still to come in the current sentence; 0 means that
        // the next word opens a new one.
        if (sentence == 0) {
            if (out.size() > start) out += ' ';
            std::string_view word = rng.pick<const char*>(words);
            out += static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 'a' + 'A' : word[0]);
            out.append(word.substr(1));
            // 6 to 19 more words after the opening one, so a sentence that is not cut short has 7
            // to 20, a person's name counting as one.
            sentence = 6 + rng.below(14);
            continue;
        }
        out += ' ';
        // Names are made up anew each time, which keeps the text from being a mere shuffle of a
        // short word list that would compress too well.
        if (rng.percent(4)) {
            out += personName(rng);
        } else {
            out += rng.pick<const char*>(words);
        }
        if (--sentence == 0) {
            // The comma is drawn for only while the sentence goes on, so it never meets the full
            // stop.
            out += '.';
        } else if (rng.percent(6)) {
            out += ',';
        }
    }
    // Closes a sentence that the length limit cut off.
    if (sentence != 0) out += '.';
}

// "YYYYMMDDhhmmss +hhmm" in the channel's local time.
void appendTime(std::string& out, int64_t utc, int offsetMinutes) {
    // The offset is added before the conversion, so that the date turns over with the local day.
    // 2026-06-01 00:00 UTC at -240 minutes comes out as "20260531200000 -0400".
    const int64_t local = utc + offsetMinutes * 60;
    const platform::CivilTime time = platform::civilTimeFromSeconds(local);
    // The sign is written on its own, so hours and minutes are taken from the absolute value: 330
    // gives "+0530".
    const int offset = std::abs(offsetMinutes);
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d %c%02d%02d", static_cast<int>(time.date.year),
                  time.date.month, time.date.day, time.hour, time.minute, time.second, offsetMinutes < 0 ? '-' : '+',
                  offset / 60, offset % 60);
    out += text;
}

// ---------------------------------------------------------------------------------------------
// Channels

enum class PlaylistKey { GuideId, NameOnly, FeedOnGuide, FeedOnPlaylist };

// One channel as both the guide and the playlist see it. `country` points into the constant table
// kCountries, so a Channel can be copied and moved freely.
struct Channel {
    // Place in the list. It seeds the channel's generators and numbers its URLs.
    size_t index;
    Genre genre;
    const Country* country;
    std::string guideId;      // as the guide writes it
    std::string name;
    std::string localName;    // a second display name; empty for none
    std::string icon;
    // Decides how the playlist refers to the guide: by the id, by a name alone, or with the feed
    // suffix on one of the two sides.
    PlaylistKey key;
    // When false, the channel's programmes carry neither a stop time nor a length.
    bool writesStops;
};

// Draws channels one after another from a single generator until `count` different ids are found.
// A shorter list is therefore the beginning of a longer one.
std::vector<Channel> makeChannels(size_t count) {
    Rng rng(kSeed);
    std::vector<Channel> channels;
    std::set<std::string> ids;
    channels.reserve(count);
    // Not a counted loop, because a round whose id is already taken adds no channel.
    while (channels.size() < count) {
        Channel channel;
        channel.index = channels.size();
        channel.genre = rng.pick<Genre>(kGenres);
        channel.country = &rng.pick<Country>(kCountries);
        const std::string brand = madeUpWord(rng, 2 + rng.below(2));
        const std::string number = rng.percent(40) ? std::to_string(1 + rng.below(5)) : "";
        const char* word = traitsOf(channel.genre).channelWord;
        channel.name = brand + " " + word + (number.empty() ? "" : " " + number);
        // The id without a feed suffix. Brand "Karimo", word "News", number "2" and country "uk"
        // give "KarimoNews2.uk", while the name is "Karimo News 2".
        const std::string bare = brand + word + number + "." + channel.country->code;
        // A taken id starts the round over with fresh draws. The index stays without gaps, since
        // it comes from the size of the list.
        if (!ids.insert(bare).second) continue;
        // One draw from 0 to 99 shares out the kinds: 0 to 9 name only, 10 to 12 suffix in the
        // guide, 13 and 14 suffix in the playlist, and the remaining 85 the plain id.
        const unsigned draw = static_cast<unsigned>(rng.below(100));
        channel.key = draw < 10   ? PlaylistKey::NameOnly
                      : draw < 13 ? PlaylistKey::FeedOnGuide
                      : draw < 15 ? PlaylistKey::FeedOnPlaylist
                                  : PlaylistKey::GuideId;
        channel.guideId = channel.key == PlaylistKey::FeedOnGuide ? bare + "@HD" : bare;
        // The language is checked first, so English-only countries neither spend a draw nor pick
        // from their empty word list.
        if (channel.country->language != nullptr && rng.percent(30)) {
            channel.localName = brand + " " + capitalised(rng.pick(channel.country->words)) +
                                (number.empty() ? "" : " " + number);
        }
        // Built from ASCII letters and digits, so neither the URL nor the XML attribute needs
        // escaping: "karimonews2-uk" for the example above.
        std::string slug = brand + word + number + "-" + channel.country->code;
        std::transform(slug.begin(), slug.end(), slug.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        channel.icon = "https://logos.example.net/" + slug + ".png";
        // About 3 channels in 100 leave their stop times out.
        channel.writesStops = !rng.percent(3);
        channels.push_back(std::move(channel));
    }
    return channels;
}

void appendChannelElement(std::string& out, const Channel& channel) {
    out += "  <channel id=\"";
    appendEscaped(out, channel.guideId);
    out += "\">\n    <display-name lang=\"en\">";
    appendEscaped(out, channel.name);
    out += "</display-name>\n";
    // A second name exists only where the country has a language, so the pointer read below is not
    // null.
    if (!channel.localName.empty()) {
        out += "    <display-name lang=\"";
        out += channel.country->language;
        out += "\">";
        appendEscaped(out, channel.localName);
        out += "</display-name>\n";
    }
    out += "    <icon src=\"" + channel.icon + "\" width=\"256\" height=\"256\"/>\n";
    out += "    <url>https://www.example.net/channels/" + std::to_string(channel.index) + "</url>\n  </channel>\n";
}

// ---------------------------------------------------------------------------------------------
// Programmes

struct Show {
    std::string title;
    std::string localTitle;  // empty for none
    std::vector<const char*> categories;
    // Series carry episode numbers and always get a sub-title.
    bool series;
    // Episode numbering goes through this many seasons and then starts over.
    int seasons;
    int year;
    std::string director;    // empty: no director, cast or review
    std::vector<std::string> cast;
    std::string writer;      // empty: none
    std::vector<std::string> hosts;  // presenters, commentators or guests: the genre says which
    const char* rating;      // nullptr: none
    std::string icon;        // empty: none
    std::string poster;      // empty: none
    std::string programId;   // of the series, for dd_progid; empty: none
    std::string keywords[2]; // empty: none
};

// Makes the 20 to 39 shows that a channel repeats over all its days. What belongs to the show is
// fixed here; sub-titles and descriptions are drawn afresh for each airing.
std::vector<Show> makeShows(Rng& rng, const Channel& channel) {
    const GenreTraits& traits = traitsOf(channel.genre);
    static constexpr const char* kRatings[] = {"U", "PG", "12", "15", "18"};
    std::vector<Show> shows(20 + rng.below(20));
    for (Show& show : shows) {
        // Four shapes of title, equally likely. The one with "&" is the reason why titles are
        // escaped when written.
        switch (rng.below(4)) {
            case 0: show.title = "The " + wordsTitle(rng, kEnglish, 2); break;
            case 1: show.title = wordsTitle(rng, kEnglish, 1) + " & " + wordsTitle(rng, kEnglish, 1); break;
            case 2: show.title = madeUpWord(rng, 2) + "'s " + wordsTitle(rng, kEnglish, 1); break;
            default: show.title = wordsTitle(rng, kEnglish, 1 + rng.below(4)); break;
        }
        // An empty local title later switches off all second-language texts of the show: title,
        // sub-title and description.
        if (channel.country->language != nullptr && rng.percent(90)) {
            show.localTitle = wordsTitle(rng, channel.country->words, 1 + rng.below(3));
        }
        show.categories.push_back(traits.categories[rng.below(traits.categories.size())]);
        if (rng.percent(60)) show.categories.push_back(traits.categories[rng.below(traits.categories.size())]);
        // The second category may be the same as the first; it is then dropped, so none is listed
        // twice.
        if (show.categories.size() == 2 && show.categories[0] == show.categories[1]) show.categories.pop_back();
        show.series = rng.percent(traits.seriesPercent);
        show.seasons = 1 + static_cast<int>(rng.below(8));
        show.year = 1950 + static_cast<int>(rng.below(76));
        // A director always comes with a cast of 3 to 8. appendProgramme relies on this: it checks
        // the director alone and then names the first of the cast as reviewer.
        if (rng.percent(traits.castPercent)) {
            show.director = personName(rng);
            for (size_t i = 3 + rng.below(6); i > 0; --i) show.cast.push_back(personName(rng));
            if (rng.percent(50)) show.writer = personName(rng);
        } else {
            // Shows without a cast get 1 to 3 hosts instead, so the credits are never empty.
            for (size_t i = 1 + rng.below(3); i > 0; --i) show.hosts.push_back(personName(rng));
        }
        for (std::string& keyword : show.keywords) {
            if (rng.percent(50)) keyword = rng.pick<const char*>(kEnglish);
        }
        show.rating = rng.percent(50) ? kRatings[rng.below(5)] : nullptr;
        if (rng.percent(60)) {
            // Icon and poster share one number, so a show has both or neither.
            const std::string picture = std::to_string(rng.next() % 100000000);
            show.icon = "https://img.example.net/p/" + picture + ".jpg";
            show.poster = "https://img.example.net/poster/" + picture + "-2x3.jpg";
        }
        if (show.series) {
            char id[16];
            // Always "EP" and eight digits: the remainder keeps the number below 100,000,000 and
            // %08u fills it up with zeros. With its terminator that takes 11 of the 16 bytes.
            std::snprintf(id, sizeof id, "EP%08u", static_cast<unsigned>(rng.next() % 100000000));
            show.programId = id;
        }
    }
    return shows;
}

// Counts what goes out; descriptions apart, since they are what --megabytes scales.
struct Tally {
    // Bytes between the desc tags only. The tags stay the same size at any scale, so scaleFor
    // counts them with the rest.
    uint64_t descriptionBytes = 0;
    uint64_t programmes = 0;
};

// The length is drawn from `rng`, the words from `prose`.
void appendDescription(std::string& out, Rng& rng, Rng& prose, const char* language,
                       std::span<const char* const> words, double scale, Tally& tally) {
    out += "    <desc lang=\"";
    out += language;
    out += "\">";
    // Taken after the opening tag, so that the difference below covers the text alone.
    const size_t before = out.size();
    // 200 to 600 characters, the longer ones more often (as guides that have them write them).
    const size_t length = 200 + std::max(rng.below(401), rng.below(401));
    appendProse(out, prose, words, static_cast<size_t>(static_cast<double>(length) * scale));
    tally.descriptionBytes += out.size() - before;
    out += "</desc>\n";
}

void appendProgramme(std::string& out, Rng& rng, Rng& prose, const Channel& channel, const Show& show, int64_t start,
                     std::optional<int64_t> stop, int episode, double scale, Tally& tally) {
    const Country& country = *channel.country;
    // The start tag is put together with its last attribute value left open; each further
    // attribute first closes the one before it, and the "> below closes the last.
    out += "  <programme start=\"";
    appendTime(out, start, country.offsetMinutes);
    if (stop) {
        out += "\" stop=\"";
        appendTime(out, *stop, country.offsetMinutes);
    }
    out += "\" channel=\"";
    appendEscaped(out, channel.guideId);
    // The leading quote closes the channel attribute, and the value is left open for the line
    // below to close.
    if (rng.percent(10)) out += "\" catchup-id=\"" + std::to_string(rng.next() % 1000000000);
    out += "\">\n    <title lang=\"en\">";
    appendEscaped(out, show.title);
    out += "</title>\n";
    if (!show.localTitle.empty()) {
        out += "    <title lang=\"" + std::string(country.language) + "\">";
        appendEscaped(out, show.localTitle);
        out += "</title>\n";
    }
    // Series always get a sub-title, other shows in 60 cases of 100. For a series the second test
    // is not reached and no number is drawn.
    if (show.series || rng.percent(60)) {
        out += "    <sub-title lang=\"en\">";
        // One sub-title in ten is "Chapter 1" to "Chapter 3", so the same one turns up again and
        // again across programmes.
        appendEscaped(out, rng.percent(10) ? "Chapter " + std::to_string(1 + rng.below(3))
                                           : wordsTitle(rng, kEnglish, 2 + rng.below(4)));
        out += "</sub-title>\n";
        if (!show.localTitle.empty()) {
            out += "    <sub-title lang=\"" + std::string(country.language) + "\">" +
                   wordsTitle(rng, country.words, 2 + rng.below(3)) + "</sub-title>\n";
        }
    }
    appendDescription(out, rng, prose, "en", kEnglish, scale, tally);
    // The second description draws a length of its own, so the two languages differ in size.
    if (!show.localTitle.empty()) {
        appendDescription(out, rng, prose, country.language, country.words, scale, tally);
    }
    out += "    <credits>\n";
    if (!show.director.empty()) out += "      <director>" + show.director + "</director>\n";
    for (size_t i = 0; i < show.cast.size(); ++i) {
        // Every other actor, beginning with the first, has a role.
        out += i % 2 == 0 ? "      <actor role=\"" + madeUpWord(rng, 2) + "\">" : std::string("      <actor>");
        out += show.cast[i] + "</actor>\n";
    }
    if (!show.writer.empty()) out += "      <writer>" + show.writer + "</writer>\n";
    const std::string host = traitsOf(channel.genre).host;
    for (const std::string& name : show.hosts) out += "      <" + host + ">" + name + "</" + host + ">\n";
    out += "    </credits>\n";
    // The year goes out only for shows with a director; for the others it is drawn but not used.
    if (!show.director.empty()) out += "    <date>" + std::to_string(show.year) + "</date>\n";
    for (const char* category : show.categories) {
        out += "    <category lang=\"en\">";
        appendEscaped(out, category);
        out += "</category>\n";
    }
    for (const std::string& keyword : show.keywords) {
        if (!keyword.empty()) out += "    <keyword lang=\"en\">" + keyword + "</keyword>\n";
    }
    // Worked out from the stop time, so it is left out where that is: otherwise the guide would
    // still give the end away.
    if (stop) out += "    <length units=\"minutes\">" + std::to_string((*stop - start) / 60) + "</length>\n";
    if (!show.icon.empty()) out += "    <icon src=\"" + show.icon + "\" width=\"480\" height=\"270\"/>\n";
    if (rng.percent(50)) out += "    <url>https://www.example.net/programmes/" + std::to_string(rng.next() % 100000000) + "</url>\n";
    out += "    <country>" + std::string(country.code) + "</country>\n";
    if (show.series) {
        // 13 episodes to a season, counted from 0. Episode 27 of a show with 2 seasons: 27 / 13 =
        // 2, 2 % 2 = 0, so season 1, and 27 % 13 = 1, so number 2. After the last season the
        // numbers begin again.
        const int season = 1 + episode / 13 % show.seasons;
        const int number = 1 + episode % 13;
        // xmltv_ns counts from 0 and the onscreen form from 1, so season 1, number 2 is written as
        // "0.1.0/1" and "S1 E2". The dd_progid part is 1000 + 100 + 2 = 1102 and keeps four digits
        // up to season 8.
        out += "    <episode-num system=\"xmltv_ns\">" + std::to_string(season - 1) + "." + std::to_string(number - 1) +
               ".0/1</episode-num>\n    <episode-num system=\"onscreen\">S" + std::to_string(season) + " E" +
               std::to_string(number) + "</episode-num>\n    <episode-num system=\"dd_progid\">" + show.programId + "." +
               std::to_string(1000 + season * 100 + number) + "</episode-num>\n";
    }
    out += "    <video>\n      <aspect>16:9</aspect>\n      <quality>HDTV</quality>\n    </video>\n"
           "    <audio>\n      <stereo>stereo</stereo>\n    </audio>\n";
    // A programme is marked as a repeat or as new, never both. The second draw happens only after
    // the first fails, so about 7 in 100 are new.
    if (rng.percent(30)) {
        out += "    <previously-shown/>\n";
    } else if (rng.percent(10)) {
        out += "    <new/>\n";
    }
    if (rng.percent(20)) out += "    <subtitles type=\"teletext\"/>\n";
    if (show.rating != nullptr) {
        out += "    <rating system=\"" + std::string(country.ratingSystem) + "\">\n      <value>" +
               std::string(show.rating) + "</value>\n    </rating>\n";
    }
    // A director guarantees a cast, which makes cast.front() valid here.
    if (!show.director.empty()) {
        out += "    <star-rating>\n      <value>" + std::to_string(1 + rng.below(10)) + "/10</value>\n    </star-rating>\n";
        out += "    <review type=\"text\" source=\"Doriva Weekly\" reviewer=\"" + show.cast.front() + "\" lang=\"en\">";
        // Review words come from `rng`, not `prose`: their length of 150 to 350 is not scaled, so
        // they belong to the part of the guide that stays the same at any size.
        appendProse(out, rng, kEnglish, 150 + rng.below(201));
        out += "</review>\n";
    }
    if (!show.poster.empty()) {
        out += "    <image type=\"poster\" orient=\"P\" size=\"3\">" + show.poster + "</image>\n";
    }
    out += "  </programme>\n";
    ++tally.programmes;
}

// ---------------------------------------------------------------------------------------------
// Output

// Where the XML goes: `spill` takes the text made so far.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes over all of `text` and leaves it empty, so the caller can go on appending to the same
    // string. False means that the output failed and that nothing more should be sent.
    virtual bool spill(std::string& text) = 0;
};

// Measures only.
class CountingSink final : public Sink {
public:
    bool spill(std::string& text) override {
        // The text is counted and thrown away; this cannot fail.
        bytes += text.size();
        text.clear();
        return true;
    }
    uint64_t bytes = 0;
};

// gzip into a file, a piece at a time.
class GzipFileSink final : public Sink {
public:
    // The file is borrowed: the caller opens it and closes it after finish(). A failed zlib start
    // is remembered in `_ready` and makes each later write return false.
    explicit GzipFileSink(FILE* file) : _file(file), _out(256 * 1024) {
        // 15 is the largest window; the 16 added to it makes zlib write a gzip header and trailer
        // instead of its own format.
        _ready = deflateInit2(&_stream, kCompressionLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    // Frees zlib's memory and writes nothing. Without an earlier finish() the file would lack its
    // last data and its trailer.
    ~GzipFileSink() override { deflateEnd(&_stream); }

    bool spill(std::string& text) override {
        uncompressed += text.size();
        // With Z_NO_FLUSH zlib may hold data back for better compression, so a spill need not
        // write anything to the file yet.
        const bool written = pump(text.data(), text.size(), Z_NO_FLUSH);
        text.clear();
        return written;
    }
    // Sends no new input, only what zlib still holds and the trailer. To be called once, after the
    // last spill and before the file is closed.
    bool finish() { return pump(nullptr, 0, Z_FINISH); }

    uint64_t uncompressed = 0;
    uint64_t compressed = 0;

private:
    bool pump(const char* data, size_t size, int flush) {
        if (!_ready) return false;
        // zlib's input pointer is not const by default, but deflate only reads through it.
        _stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        _stream.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        // One piece of input can fill the output buffer several times. A full buffer means that
        // more may be waiting, so deflate is called again; when finishing, the loop goes on until
        // zlib reports the end of the stream.
        do {
            _stream.next_out = _out.data();
            _stream.avail_out = static_cast<uInt>(_out.size());
            result = deflate(&_stream, flush);
            if (result == Z_STREAM_ERROR) return false;
            // May be 0 when zlib has only stored the input; nothing is written then.
            const size_t made = _out.size() - _stream.avail_out;
            if (made > 0 && std::fwrite(_out.data(), 1, made, _file) != made) return false;
            compressed += made;
        } while (_stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
        return true;
    }

    FILE* _file;
    z_stream _stream{};
    std::vector<Bytef> _out;
    bool _ready = false;
};

// One channel's programmes over [start, start + days), spilled as they grow.
bool writeProgrammes(const Channel& channel, const Options& options, double scale, std::string& out, Sink& sink,
                     Tally& tally) {
    // The index is taken plus one, so that channel 0 does not get kSeed itself, which makeChannels
    // already uses. `prose` has another start and another factor, which gives it a different
    // sequence from `rng`.
    Rng rng(kSeed ^ (0x9e3779b97f4a7c15ull * (channel.index + 1)));
    Rng prose(~kSeed ^ (0xd1b54a32d192ed03ull * (channel.index + 1)));
    const std::vector<Show> shows = makeShows(rng, channel);
    const std::vector<int>& slots = traitsOf(channel.genre).slots;
    // Airings so far of each show, so that each new airing is the next episode.
    std::vector<int> episodes(shows.size(), 0);
    // Rounds down to a quarter hour: 1780272500 becomes 1780272000. The second remainder is for
    // times before 1970: -100 gives -100, then 800, and so -900 instead of 0.
    const int64_t start = options.start - ((options.start % kSlot) + kSlot) % kSlot;
    const int64_t end = start + options.days * 86400ll;
    // Each programme starts where the last one stopped, so there are no gaps and no overlaps.
    // Start and end both lie on the quarter-hour grid, so even a last programme cut off at the end
    // lasts at least 15 minutes.
    for (int64_t at = start; at < end;) {
        const size_t which = rng.below(shows.size());
        const int64_t stop = std::min(end, at + slots[rng.below(slots.size())] * kSlot);
        appendProgramme(out, rng, prose, channel, shows[which], at,
                        channel.writesStops ? std::optional(stop) : std::nullopt, episodes[which]++, scale, tally);
        at = stop;
        // Checked after each programme, which keeps the text in memory near kSpillBytes. What is
        // left below that stays in `out` for the next channel or for the final spill by the
        // caller.
        if (out.size() >= kSpillBytes && !sink.spill(out)) return false;
    }
    return true;
}

const char* kGuideHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE tv SYSTEM \"xmltv.dtd\">\n"
    "<tv source-info-name=\"Doriva benchmark\" generator-info-name=\"doriva guide_generator\">\n";

// The description scale that brings the guide to `megabytes`: the guide is made once at scale
// 1 and measured (not compressed), descriptions apart from the rest, which does not change
// with the scale. Nothing when the rest alone is larger.
std::optional<double> scaleFor(double megabytes, const std::vector<Channel>& channels, const Options& options) {
    // Goes through the same steps in the same order as main does when it writes, so the sizes are
    // those of the real guide at scale 1.
    std::string out = kGuideHead;
    for (const Channel& channel : channels) appendChannelElement(out, channel);
    CountingSink sink;
    Tally tally;
    for (const Channel& channel : channels) writeProgrammes(channel, options, 1.0, out, sink, tally);
    out += "</tv>\n";
    sink.spill(out);
    const double descriptions = static_cast<double>(tally.descriptionBytes);
    const double rest = static_cast<double>(sink.bytes) - descriptions;
    // A megabyte is 1,000,000 bytes here. For 1,000 MB with 400 MB of rest and 500 MB of
    // descriptions the scale is 600 / 500 = 1.2. The result comes close to the size asked for but
    // not exactly, since prose ends on whole words.
    const double scale = (megabytes * 1e6 - rest) / descriptions;
    // Also catches the negative scale that comes out when the rest alone is over the limit.
    if (scale < kSmallestScale) return std::nullopt;
    return scale;
}

// Makes the two lines of one channel: its description and its address.
std::string playlistEntry(const Channel& channel, const std::string& group) {
    std::string text = "#EXTINF:-1";
    switch (channel.key) {
        case PlaylistKey::GuideId:
        // Cuts off the feed suffix, so that a guide id "KarimoNews2.uk@HD" is "KarimoNews2.uk"
        // here. An id without "@" is kept whole, since find then returns npos.
        case PlaylistKey::FeedOnGuide: text += " tvg-id=\"" + channel.guideId.substr(0, channel.guideId.find('@')) + "\""; break;
        case PlaylistKey::FeedOnPlaylist: text += " tvg-id=\"" + channel.guideId + "@HD\""; break;
        case PlaylistKey::NameOnly: break;
    }
    // The name-only ones are known by their second display name when they have one.
    const std::string& name =
        channel.key == PlaylistKey::NameOnly && !channel.localName.empty() ? channel.localName : channel.name;
    // The names contain letters, digits and spaces only, so they can break neither the quoted
    // attributes nor the comma before the title.
    text += " tvg-name=\"" + name + "\" tvg-logo=\"" + channel.icon + "\" group-title=\"" + group + "\"," + name + "\n";
    text += "http://iptv.example.net/live/" + std::to_string(channel.index + 1) + "/index.m3u8\n";
    return text;
}

bool writePlaylist(const std::string& path, const std::string& guideName, const std::vector<Channel>& channels,
                   uint64_t& size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::string text = "#EXTM3U x-tvg-url=\"" + guideName + "\"\n";
    for (const Channel& channel : channels) {
        // Genre and country are joined by a semicolon, as in "News;United Kingdom".
        text += playlistEntry(channel, std::string(traitsOf(channel.genre).groupTitle) + ";" + channel.country->name);
    }
    size = text.size();
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the test so that it runs even after a failed write. Its result counts
    // too, because buffered data may reach the disk, or fail to, only at this point.
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto began = std::chrono::steady_clock::now();
    // Made once and used for measuring, for the guide and for the playlist, which is what makes
    // the ids agree.
    const std::vector<Channel> channels = makeChannels(options->channels);
    double scale = 1.0;
    if (options->megabytes) {
        // Fitting comes before the output is opened, so a size that is turned down does not wipe
        // an existing guide.
        const auto fitted = scaleFor(*options->megabytes, channels, *options);
        if (!fitted) {
            std::fprintf(stderr, "guide_generator: %.0f MB is too small for %zu channels over %d days\n",
                         *options->megabytes, channels.size(), options->days);
            return 2;
        }
        scale = *fitted;
    }

    FILE* file = std::fopen(options->guidePath.c_str(), "wb");
    if (file == nullptr) {
        std::perror(options->guidePath.c_str());
        return 1;
    }
    GzipFileSink sink(file);
    Tally tally;
    std::string out = kGuideHead;
    // The extra room is for the programme that takes the text over the spill limit, since the
    // check comes only after it.
    out.reserve(kSpillBytes + 64 * 1024);
    // All channel elements come before the first programme, as XMLTV guides have them.
    for (const Channel& channel : channels) appendChannelElement(out, channel);
    bool written = true;
    for (const Channel& channel : channels) {
        // After a failed write the remaining channels are skipped: writeProgrammes is no longer
        // called.
        written = written && writeProgrammes(channel, *options, scale, out, sink, tally);
    }
    out += "</tv>\n";
    // The last text has to go to zlib before the stream is finished, and both before the file is
    // closed.
    written = written && sink.spill(out) && sink.finish();
    // Closed in any case, and a failure to close counts as a failure to write.
    written = std::fclose(file) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "guide_generator: cannot write %s\n", options->guidePath.c_str());
        return 1;
    }

    uint64_t playlistSize = 0;
    // The playlist names the guide by its file name alone, without the folder it was written to.
    const std::string guideName = std::filesystem::path(options->guidePath).filename().string();
    if (!writePlaylist(options->playlistPath, guideName, channels, playlistSize)) {
        std::fprintf(stderr, "guide_generator: cannot write %s\n", options->playlistPath.c_str());
        return 1;
    }
    // Includes the measuring pass when a size was asked for.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("guide: %zu channels, %llu programmes over %d days, description scale %.3f\n", channels.size(),
                static_cast<unsigned long long>(tally.programmes), options->days, scale);
    std::printf("uncompressed: %llu bytes (%.1f MB)\n", static_cast<unsigned long long>(sink.uncompressed),
                static_cast<double>(sink.uncompressed) / 1e6);
    std::printf("compressed:   %llu bytes (%.1f MB) in %s\n", static_cast<unsigned long long>(sink.compressed),
                static_cast<double>(sink.compressed) / 1e6, options->guidePath.c_str());
    std::printf("playlist:     %llu bytes in %s\n", static_cast<unsigned long long>(playlistSize),
                options->playlistPath.c_str());
    std::printf("time:         %.1f s\n", seconds);
    return 0;
}
