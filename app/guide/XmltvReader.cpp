#include "app/guide/XmltvReader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/CivilTime.h"

namespace app::guide {
namespace {

// Lengths texts are cut at, in bytes, at a UTF-8 character boundary: a title longer than a
// screen line, a description longer than a page, are not worth keeping whole.
constexpr size_t kIdLimit = 1024;
constexpr size_t kTitleLimit = 1024;        // titles, sub-titles and channel names
constexpr size_t kDescriptionLimit = 8192;
constexpr size_t kShortTextLimit = 256;     // a category, an episode number, a rating
constexpr size_t kIconLimit = 2048;
constexpr size_t kMaxCategories = 16;
constexpr size_t kMaxDisplayNames = 16;
// Channel ids remembered (the keepChannel answer and one programme waiting for its stop). The
// largest guides have some tens of thousands; past this, new ids are skipped, so that a hostile
// guide of a million ids cannot hold a million programmes.
constexpr size_t kMaxChannels = 100000;
// How long a programme without stop is taken to run when the window is checked: it has no next
// programme, so it is kept only if it starts in the window or at most this long before.
constexpr int64_t kOpenEndedSpan = 24 * 3600;  // seconds
// Spaces given to libxml2 after the end of the input: more than the 512 bytes it parses at a time.
constexpr size_t kEndPadding = 1024;  // bytes

// --- Times

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// --- Texts

// Drops a character that a cut left unfinished at the end.
void dropPartialCharacter(std::string& text) {
    size_t continuation = 0;
    size_t end = text.size();
    while (end > 0 && continuation < 4 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) {
        --end;
        ++continuation;
    }
    if (end == 0) {
        text.clear();
        return;
    }
    const auto lead = static_cast<unsigned char>(text[end - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > continuation + 1) text.resize(end - 1);
    else if (length == 1 && continuation > 0) text.resize(end);
}

void assignCut(std::string& to, std::string_view value, size_t limit) {
    to.assign(value.substr(0, limit));
    if (value.size() > limit) dropPartialCharacter(to);
}

const char* text(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : ""; }

// "de-AT" -> "de": languages are matched on their primary subtag.
std::string_view primaryLanguage(std::string_view tag) {
    return tag.substr(0, std::min(tag.find_first_of("-_"), tag.size()));
}

bool sameLanguage(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A text that may come in several languages: the first, and the first in the preferred one.
struct LanguageText {
    std::string first;
    std::string preferred;
    bool hasFirst = false;
    bool hasPreferred = false;

    bool wants(bool matches) const { return !hasPreferred && (!hasFirst || matches); }
    void offer(const std::string& value, bool matches) {
        if (!hasFirst) {
            first = value;
            hasFirst = true;
        }
        if (matches && !hasPreferred) {
            preferred = value;
            hasPreferred = true;
        }
    }
    const std::string& chosen() const { return hasPreferred ? preferred : first; }
    void clear() { hasFirst = hasPreferred = false; }
};

// Categories: those in the preferred language, else those in the language of the first.
struct CategoryTexts {
    std::string firstLanguage;
    bool hasFirst = false;
    std::vector<std::string> inFirstLanguage;
    std::vector<std::string> inPreferred;

    void offer(const std::string& value, std::string_view language, bool matches) {
        if (!hasFirst) {
            firstLanguage.assign(language);
            hasFirst = true;
        }
        if (matches && inPreferred.size() < kMaxCategories) inPreferred.push_back(value);
        if (sameLanguage(language, firstLanguage) && inFirstLanguage.size() < kMaxCategories)
            inFirstLanguage.push_back(value);
    }
    const std::vector<std::string>& chosen() const { return inPreferred.empty() ? inFirstLanguage : inPreferred; }
    void clear() {
        hasFirst = false;
        inFirstLanguage.clear();
        inPreferred.clear();
    }
};

// --- Elements

enum class Element : uint8_t {
    Other, Tv, Channel, Programme, DisplayName, Icon, Title, SubTitle, Desc, Category, EpisodeNum, Rating, Value
};

// Names compared as C strings: no std::string per node on a path taken millions of times.
Element elementNamed(const char* name) {
    struct Named {
        const char* name;
        Element element;
    };
    static const Named names[] = {
        {"programme", Element::Programme}, {"title", Element::Title},
        {"sub-title", Element::SubTitle},  {"desc", Element::Desc},
        {"category", Element::Category},   {"episode-num", Element::EpisodeNum},
        {"icon", Element::Icon},           {"rating", Element::Rating},
        {"value", Element::Value},         {"channel", Element::Channel},
        {"display-name", Element::DisplayName}, {"tv", Element::Tv},
    };
    for (const Named& named : names)
        if (std::strcmp(name, named.name) == 0) return named.element;
    return Element::Other;
}

// --- libxml2 set-up

struct ReaderRelease {
    void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};

// Whether this thread is reading a guide: the entity loader refuses everything then.
thread_local bool tReadingGuide = false;
xmlExternalEntityLoader gPreviousLoader = nullptr;

// The reader's options already keep DTDs and external entities out; this loader makes sure of
// it, whatever a libxml2 version decides to load on its own. It is process-wide (libxml2 has
// no per-reader loader in the versions we build against), so it refuses only on threads that
// are reading a guide and leaves any other use of libxml2 as it was.
xmlParserInputPtr refuseWhileReadingGuide(const char* url, const char* id, xmlParserCtxtPtr context) {
    if (tReadingGuide) return nullptr;
    return gPreviousLoader ? gPreviousLoader(url, id, context) : nullptr;
}

void setUpLibxmlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        gPreviousLoader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(refuseWhileReadingGuide);
    });
}

// Whether libxml2 complained outside the reader's error handler while this thread read a guide.
thread_local bool tLibxmlComplained = false;

void noteMessage(void*, const char*, ...) { tLibxmlComplained = true; }

// While a guide is read on this thread: the loader refuses, and messages libxml2 sends outside
// the reader's error handler (encoding conversion, for one) are noted instead of printed.
class GuideReadingScope {
public:
    GuideReadingScope() : _genericError(xmlGenericError), _genericErrorContext(xmlGenericErrorContext) {
        tReadingGuide = true;
        tLibxmlComplained = false;
        xmlSetGenericErrorFunc(nullptr, noteMessage);
    }
    ~GuideReadingScope() {
        xmlSetGenericErrorFunc(_genericErrorContext, _genericError);
        tReadingGuide = false;
    }
    GuideReadingScope(const GuideReadingScope&) = delete;
    GuideReadingScope& operator=(const GuideReadingScope&) = delete;

private:
    xmlGenericErrorFunc _genericError;
    void* _genericErrorContext;
};

// --- The reading

struct ChannelState {
    bool kept = false;
    bool announced = false;           // handed to the sink
    std::optional<Programme> waiting;  // the latest programme without stop, until the next one
};

class XmltvParse {
public:
    XmltvParse(platform::io::ByteStream& input, const XmltvReadOptions& options, XmltvSink& sink)
        : _input(input), _options(options), _sink(sink), _language(primaryLanguage(options.language)) {}

    XmltvReadResult run() {
        setUpLibxmlOnce();
        GuideReadingScope scope;
        // No NOENT (entities stay references), no DTDLOAD/DTDATTR/DTDVALID (no DTD read), NONET
        // (nothing fetched), no HUGE (text nodes stay under libxml2's 10 MB).
        const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT | XML_PARSE_NOWARNING;
        std::unique_ptr<xmlTextReader, ReaderRelease> reader(
            xmlReaderForIO(pull, nullptr, this, nullptr, nullptr, options));
        if (!reader) {
            _result.error = "there is not enough memory to read the guide";
            return _result;
        }
        _reader = reader.get();
        xmlTextReaderSetStructuredErrorHandler(
            _reader, [](void* parse, auto error) { static_cast<XmltvParse*>(parse)->recordError(error); }, this);

        int status = 0;
        while (!_stopped && (status = xmlTextReaderRead(_reader)) == 1) {
            if (cancelled()) {
                _cancelled = true;
                break;
            }
            visit();
        }
        if (_cancelled) _result.error = "cancelled";
        else if (!_streamError.empty()) _result.error = _streamError;
        else if (_result.error.empty() && status != 0) _result.error = describeFailure();
        else if (_result.error.empty() && !_rootSeen) _result.error = "the guide is not XML";
        _result.complete = _result.error.empty();
        flushWaiting();
        return _result;
    }

private:
    // --- libxml2's callbacks

    // A failing stream, or a cancel, is an end of input to libxml2: told of a failure, the
    // reader would drop the nodes it has parsed but not handed out yet. Our result says why
    // the input ended.
    static int pull(void* context, char* buffer, int size) {
        auto* parse = static_cast<XmltvParse*>(context);
        if (!parse->_inputEnded) {
            const long count = parse->readInput(buffer, static_cast<size_t>(size));
            if (count > 0) return static_cast<int>(count);
            parse->_inputEnded = true;
            if (parse->asciiCompatible()) parse->_paddingLeft = kEndPadding;
        }
        // At its end libxml2 parses what remains at once and, when the guide was cut, fails
        // before the reader hands out the programmes just read. Spaces after the end make it
        // parse them as it goes; after a whole guide they are allowed and change nothing.
        const size_t count = std::min(parse->_paddingLeft, static_cast<size_t>(size));
        std::memset(buffer, ' ', count);
        parse->_paddingLeft -= count;
        return static_cast<int>(count);
    }

    long readInput(char* buffer, size_t size) {
        if (cancelled()) {
            _cancelled = true;
            return 0;
        }
        long count;
        try {
            count = _input.read(buffer, size);
        } catch (...) {
            count = -1;
        }
        if (count < 0) {
            _streamError = _input.error();
            if (_streamError.empty()) _streamError = "the guide cannot be read";
            return 0;
        }
        for (long i = 0; i < count && _bytesRead + i < sizeof _head; ++i) _head[_bytesRead + i] = buffer[i];
        _bytesRead += static_cast<uint64_t>(count);
        return count;
    }

    // Whether a space is a space in the guide's encoding: in UTF-8 and the 8-bit encodings, not
    // in UTF-16 or UCS-4 (told by their first two bytes, a zero or a byte order mark).
    bool asciiCompatible() const {
        const auto first = static_cast<unsigned char>(_head[0]);
        return _bytesRead >= sizeof _head && (first == '<' || first == 0xEF || isSpace(_head[0])) && _head[1] != '\0';
    }

    template <typename Error>
    void recordError(Error error) {
        if (_errorCode != 0 || !error || error->level < XML_ERR_ERROR) return;
        _errorCode = error->code;
        _errorLine = error->line;
        _errorAtEnd = _inputEnded;
    }

    bool cancelled() const { return _options.cancel && _options.cancel->load(std::memory_order_relaxed); }

    std::string describeFailure() const {
        if (_bytesRead == 0) return "the guide is empty";
        if (_errorCode == XML_ERR_UNSUPPORTED_ENCODING) return "the guide's encoding is not supported";
        // No element at all: text, JSON, an image, a prolog alone.
        if (!_rootSeen && (_errorCode == XML_ERR_DOCUMENT_EMPTY || _errorCode == XML_ERR_DOCUMENT_END))
            return "the guide is not XML";
        if (_errorCode == XML_ERR_ENTITY_LOOP) return "the guide has entities that expand too far";
        // Cut short, the parser fails only once it has met the end of the input (the codes it
        // gives then are many). A fault in the last half kilobyte counts as an early end too.
        if (_errorAtEnd) return "the guide ends early";
        // Bytes the declared encoding does not allow are told only outside the handler.
        if (_errorCode == 0 && tLibxmlComplained) return "the guide's text cannot be decoded";
        if (_errorLine > 0) return "the guide has an XML error at line " + std::to_string(_errorLine);
        return "the guide has an XML error";
    }

    // --- Nodes

    void visit() {
        switch (xmlTextReaderNodeType(_reader)) {
        case XML_READER_TYPE_ELEMENT: {
            const int depth = xmlTextReaderDepth(_reader);
            const bool empty = xmlTextReaderIsEmptyElement(_reader) == 1;
            startElement(depth);
            if (empty) endElement(depth);
            break;
        }
        case XML_READER_TYPE_END_ELEMENT:
            endElement(xmlTextReaderDepth(_reader));
            break;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            if (_collecting) appendText(text(xmlTextReaderConstValue(_reader)));
            break;
        default:
            break;
        }
    }

    void startElement(int depth) {
        const Element element = elementNamed(text(xmlTextReaderConstLocalName(_reader)));
        if (depth == 0) {
            _rootSeen = true;
            if (element != Element::Tv) {
                _result.error = "the guide is not XMLTV";
                _stopped = true;
            }
        } else if (depth == 1) {
            if (element == Element::Channel) startChannel();
            else if (element == Element::Programme) startProgramme();
        } else if (depth == 2 && _context == Element::Channel) {
            if (element == Element::DisplayName && _displayNames.size() < kMaxDisplayNames)
                collectText(element, depth, kTitleLimit);
            else if (element == Element::Icon && _icon.empty())
                readIcon();
        } else if (depth == 2 && _context == Element::Programme) {
            startProgrammeChild(element, depth);
        } else if (depth == 3 && _inRating && element == Element::Value && _rating.empty()) {
            collectText(element, depth, kShortTextLimit);
        }
    }

    void startProgrammeChild(Element element, int depth) {
        switch (element) {
        case Element::Title:
            if (_title.wants(readLanguage())) collectText(element, depth, kTitleLimit);
            break;
        case Element::SubTitle:
            if (_subTitle.wants(readLanguage())) collectText(element, depth, kTitleLimit);
            break;
        case Element::Desc:
            if (_description.wants(readLanguage())) collectText(element, depth, kDescriptionLimit);
            break;
        case Element::Category:
            readLanguage();
            collectText(element, depth, kShortTextLimit);
            break;
        case Element::EpisodeNum:
            if (_episode.empty()) collectText(element, depth, kShortTextLimit);
            break;
        case Element::Icon:
            if (_icon.empty()) readIcon();
            break;
        case Element::Rating:
            _inRating = true;
            break;
        default:
            break;
        }
    }

    void endElement(int depth) {
        if (_collecting && depth == _textDepth) finishText();
        if (depth == 2) _inRating = false;
        if (depth == 1) {
            if (_context == Element::Channel) finishChannel();
            else if (_context == Element::Programme) finishProgramme();
            _context = Element::Other;
        }
    }

    // Calls `use(name, value)` for each attribute of the current element.
    template <typename Use>
    void forEachAttribute(Use use) {
        while (xmlTextReaderMoveToNextAttribute(_reader) == 1)
            use(text(xmlTextReaderConstLocalName(_reader)), std::string_view(text(xmlTextReaderConstValue(_reader))));
        xmlTextReaderMoveToElement(_reader);
    }

    // The element's lang, kept in _textLanguage; whether it is the preferred language.
    bool readLanguage() {
        _textLanguage.clear();
        forEachAttribute([this](const char* name, std::string_view value) {
            if (std::strcmp(name, "lang") == 0) assignCut(_textLanguage, trimmed(value), kShortTextLimit);
        });
        return !_language.empty() && sameLanguage(primaryLanguage(_textLanguage), _language);
    }

    void readIcon() {
        forEachAttribute([this](const char* name, std::string_view value) {
            if (std::strcmp(name, "src") == 0) assignCut(_icon, trimmed(value), kIconLimit);
        });
    }

    // --- Texts

    void collectText(Element element, int depth, size_t limit) {
        _collecting = true;
        _textElement = element;
        _textDepth = depth;
        _textLimit = limit;
        _text.clear();
    }

    void appendText(std::string_view piece) {
        if (_text.empty())
            while (!piece.empty() && isSpace(piece.front())) piece.remove_prefix(1);
        if (_text.size() < _textLimit) _text.append(piece.substr(0, _textLimit - _text.size()));
        if (piece.size() > 0 && _text.size() == _textLimit) _cut = true;
    }

    void finishText() {
        _collecting = false;
        if (_cut) dropPartialCharacter(_text);
        _cut = false;
        while (!_text.empty() && isSpace(_text.back())) _text.pop_back();
        if (_text.empty()) return;
        const bool matches = !_language.empty() && sameLanguage(primaryLanguage(_textLanguage), _language);
        switch (_textElement) {
        case Element::DisplayName: _displayNames.push_back(_text); break;
        case Element::Title: _title.offer(_text, matches); break;
        case Element::SubTitle: _subTitle.offer(_text, matches); break;
        case Element::Desc: _description.offer(_text, matches); break;
        case Element::Category: _categories.offer(_text, _textLanguage, matches); break;
        case Element::EpisodeNum: _episode = _text; break;
        case Element::Value: _rating = _text; break;
        default: break;
        }
    }

    // --- Channels

    void startChannel() {
        _context = Element::Channel;
        _channelId.clear();
        _displayNames.clear();
        _icon.clear();
        forEachAttribute([this](const char* name, std::string_view value) {
            if (std::strcmp(name, "id") == 0) assignCut(_channelId, value, kIdLimit);
        });
    }

    void finishChannel() {
        if (_channelId.empty()) return;
        GuideChannel entry{_channelId, std::move(_displayNames), _icon};
        _displayNames.clear();
        ChannelState* state = channelState(&entry);
        if (!state || !state->kept || state->announced) return;
        state->announced = true;
        ++_result.channels;
        _sink.channel(entry);
    }

    // The channel's state; the first time, keepChannel decides (with the guide's entry when it
    // is at hand). Null past kMaxChannels.
    ChannelState* channelState(const GuideChannel* entry) {
        auto known = _channels.find(_channelId);
        if (known != _channels.end()) return &known->second;
        if (_channels.size() >= kMaxChannels) return nullptr;
        bool kept = true;
        if (_options.keepChannel) kept = _options.keepChannel(entry ? *entry : GuideChannel{_channelId, {}, ""});
        ChannelState& state = _channels[_channelId];
        state.kept = kept;
        _order.push_back(&state);
        return &state;
    }

    // --- Programmes

    void startProgramme() {
        _context = Element::Programme;
        _channelId.clear();
        _startText.clear();
        _stopText.clear();
        _hasStop = false;
        _catchupId.clear();
        _title.clear();
        _subTitle.clear();
        _description.clear();
        _categories.clear();
        _episode.clear();
        _icon.clear();
        _rating.clear();
        forEachAttribute([this](const char* name, std::string_view value) {
            if (std::strcmp(name, "start") == 0) {
                assignCut(_startText, value, kShortTextLimit);
            } else if (std::strcmp(name, "stop") == 0) {
                assignCut(_stopText, value, kShortTextLimit);
                _hasStop = true;
            } else if (std::strcmp(name, "channel") == 0) {
                assignCut(_channelId, value, kIdLimit);
            } else if (std::strcmp(name, "catchup-id") == 0) {
                assignCut(_catchupId, value, kIdLimit);
            }
        });
    }

    void finishProgramme() {
        const std::optional<int64_t> start = parseXmltvTime(_startText);
        if (!start || _channelId.empty()) {
            ++_result.skipped;
            return;
        }
        std::optional<int64_t> stop;
        bool readable = true;
        if (_hasStop) {
            stop = parseXmltvTime(_stopText);
            readable = stop && *stop > *start;
        }
        ChannelState* state = channelState(nullptr);
        if (!state || !state->kept || !readable) {
            ++_result.skipped;
            // Even unreadable, its start is where the one before it ends.
            if (!state || !state->kept) return;
        }
        if (state->waiting) {
            if (*start > state->waiting->start) state->waiting->stop = *start;
            emit(std::move(*state->waiting));
            state->waiting.reset();
        }
        if (!readable) return;

        Programme programme;
        programme.channel = _channelId;
        programme.start = *start;
        programme.stop = stop;
        programme.title = _title.chosen();
        programme.subTitle = _subTitle.chosen();
        programme.description = _description.chosen();
        programme.categories = _categories.chosen();
        programme.episode = _episode;
        programme.icon = _icon;
        programme.rating = _rating;
        programme.catchupId = _catchupId;
        if (stop) emit(std::move(programme));
        else state->waiting = std::move(programme);
    }

    bool inWindow(const Programme& programme) const {
        if (programme.start >= _options.windowEnd) return false;
        // Times are within years 0..9999: these sums cannot overflow.
        const int64_t end = programme.stop ? *programme.stop : programme.start + kOpenEndedSpan;
        return end > _options.windowStart;
    }

    void emit(Programme&& programme) {
        if (!inWindow(programme)) {
            ++_result.skipped;
            return;
        }
        ++_result.programmes;
        _sink.programme(std::move(programme));
    }

    void flushWaiting() {
        for (ChannelState* state : _order) {
            if (!state->waiting) continue;
            emit(std::move(*state->waiting));
            state->waiting.reset();
        }
    }

    platform::io::ByteStream& _input;
    const XmltvReadOptions& _options;
    XmltvSink& _sink;
    const std::string _language;  // the preferred primary subtag
    XmltvReadResult _result;
    xmlTextReaderPtr _reader = nullptr;

    // What the input and libxml2 said.
    std::string _streamError;
    bool _inputEnded = false;
    char _head[2] = {};  // the guide's first bytes
    size_t _paddingLeft = 0;
    uint64_t _bytesRead = 0;
    bool _cancelled = false;
    int _errorCode = 0;
    int _errorLine = 0;
    bool _errorAtEnd = false;  // the first error came once the input had ended
    bool _rootSeen = false;
    bool _stopped = false;

    // Channels by id, and in the order first seen (for a stable flush at the end).
    std::unordered_map<std::string, ChannelState> _channels;
    std::vector<ChannelState*> _order;

    // The element being read; buffers reused from one element to the next.
    Element _context = Element::Other;  // Channel, Programme or Other
    bool _inRating = false;
    bool _collecting = false;
    Element _textElement = Element::Other;
    int _textDepth = 0;
    size_t _textLimit = 0;
    bool _cut = false;
    std::string _text;
    std::string _textLanguage;
    std::string _channelId;
    std::vector<std::string> _displayNames;
    std::string _icon;
    std::string _startText;
    std::string _stopText;
    bool _hasStop = false;
    std::string _catchupId;
    LanguageText _title;
    LanguageText _subTitle;
    LanguageText _description;
    CategoryTexts _categories;
    std::string _episode;
    std::string _rating;
};

}  // namespace

XmltvReadResult readXmltv(platform::io::ByteStream& input, const XmltvReadOptions& options, XmltvSink& sink) {
    return XmltvParse(input, options, sink).run();
}

std::optional<int64_t> parseXmltvTime(std::string_view value) {
    value = trimmed(value);
    size_t digits = 0;
    while (digits < value.size() && isDigit(value[digits])) ++digits;
    if (digits < 4 || digits > 14 || digits % 2 != 0) return std::nullopt;
    const auto pair = [&](size_t at) { return unsigned(value[at] - '0') * 10 + unsigned(value[at + 1] - '0'); };
    // Missing parts are the start of their unit: "2026" is 2026-01-01 00:00:00.
    const int year = static_cast<int>(pair(0) * 100 + pair(2));
    const int month = digits >= 6 ? static_cast<int>(pair(4)) : 1;
    const int day = digits >= 8 ? static_cast<int>(pair(6)) : 1;
    const unsigned hour = digits >= 10 ? pair(8) : 0;
    const unsigned minute = digits >= 12 ? pair(10) : 0;
    const unsigned second = digits >= 14 ? pair(12) : 0;
    if (month < 1 || month > 12 || day < 1 || day > platform::daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;

    std::string_view offset = trimmed(value.substr(digits));
    int64_t offsetSeconds = 0;
    if (!offset.empty()) {
        // +hhmm, -hhmm or +hh:mm: the local time is that far from UTC.
        if (offset.size() != 5 && offset.size() != 6) return std::nullopt;
        if (offset[0] != '+' && offset[0] != '-') return std::nullopt;
        const bool colon = offset.size() == 6;
        if (colon && offset[3] != ':') return std::nullopt;
        const size_t minutesAt = colon ? 4 : 3;
        for (size_t at : {size_t{1}, size_t{2}, minutesAt, minutesAt + 1})
            if (!isDigit(offset[at])) return std::nullopt;
        const int h = (offset[1] - '0') * 10 + (offset[2] - '0');
        const int m = (offset[minutesAt] - '0') * 10 + (offset[minutesAt + 1] - '0');
        if (h > 23 || m > 59) return std::nullopt;
        offsetSeconds = (offset[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    }
    return platform::daysFromCivil({year, month, day}) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
}

}  // namespace app::guide
