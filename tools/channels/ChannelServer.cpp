/*
 * Answers GET requests with texts built per request and with media read from disk. load reads the
 * segment lists, analyses the packet files and registers the routes last, so the archive maker and
 * the Xtream account have to be set before it; bind stores the address and port that base falls
 * back on. A live segment's number picks a file and a pass of the loop, and the TsLoop adjusts the
 * packets for that pass; the news stream does the same without end, at a steady pace. Handlers run
 * on connection threads and read members fixed before run. The stop flag changes later, under its
 * mutex: stop sets it, wakes the waiting news streams and stops the server.
 */
#include "tools/channels/ChannelServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/CommandLine.h"
#include "platform/foundation/ConsoleLog.h"
#include "tools/channels/ChannelCatalog.h"
#include "tools/channels/ConnectionThreads.h"
#include "tools/channels/FileServing.h"
#include "tools/channels/GuideFeed.h"
#include "tools/channels/GuideSchedule.h"
#include "tools/channels/MediaRecipes.h"

namespace channels {
namespace {

// The most one call of the content provider sends. The buffer is on the connection thread's stack,
// so a larger value costs stack in every connection that sends a file.
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kPacketChunkBytes = 348 * kTsPacketSize;  // whole packets, about 64 KiB
// Both the file's name in the news folder and the last part of its URL.
constexpr const char* kNewsFile = "night-news.ts";
// The endless stream runs this far ahead of real time, so a player fills its buffer at once.
constexpr double kEndlessBurst = 3.0;  // seconds
constexpr const char* kNoCache = "no-cache, no-store";
constexpr const char* kMediaCache = "max-age=3600";
constexpr const char* kRevalidate = "no-cache";  // may be kept, but asked again (conditionally) each time
constexpr time_t kIdleInterval = 200000;  // microseconds between looks at a pending stop
constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

// "/live/ID/": where a live channel's playlists and segments are.
std::string liveFolder(const std::string& id) {
    // The closing slash matters: callers append a playlist or segment name directly, in route
    // patterns as well as in the absolute URLs of the Xtream playlist.
    return "/live/" + id + "/";
}

double monotonicSeconds() {
    // Counted from the steady clock's own epoch, the scale waitUntil turns back into a time point,
    // so a change of the wall clock does not disturb the pacing.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::optional<std::vector<HlsSegment>> readSegments(const std::string& folder, std::string& error) {
    const std::string path = (std::filesystem::path(folder) / kLiveIndexName).string();
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    // A file that could not be opened leaves the stream in a failed state and is never parsed; it
    // gets the same error as a list that does not parse.
    auto segments = in ? parseMediaPlaylist(text.str()) : std::nullopt;
    if (!segments) error = "no live segments listed in " + path;
    return segments;
}

// An open file that the content provider reads from, closed with the response.
struct OpenFile {
    int fd = -1;
    uint64_t size = 0;
    // Must not be copied, or the descriptor would be closed twice; it is handed around by
    // shared_ptr.
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// A request target as a log line may show it: control bytes (and so forged lines) become '?'.
std::string printable(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // all turn into '?', UTF-8 text included.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return shown;
}

// Shared, because the content provider runs after the handler has returned: the copy of the
// pointer in its lambda keeps the descriptor open until the response is dropped.
std::shared_ptr<OpenFile> openFile(const std::string& path) {
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status{};
    // Returning here also closes a descriptor whose fstat failed, through the destructor of
    // OpenFile.
    if (file->fd < 0 || ::fstat(file->fd, &status) != 0) return nullptr;
    file->size = static_cast<uint64_t>(status.st_size);
    return file;
}

// Writes up to `length` bytes of `file` from `offset`; false when the file or the client failed.
bool copyChunk(const OpenFile& file, uint64_t offset, uint64_t length, httplib::DataSink& sink) {
    char buffer[kChunkBytes];
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer));
    // pread takes its own offset and leaves the file position alone. It may return less than
    // wanted; the library then calls again with the offset moved on by what was written.
    const ssize_t got = ::pread(file.fd, buffer, wanted, static_cast<off_t>(offset));
    // Reading nothing counts as failure too: the length is already announced, so a file that
    // became shorter can only end the response early.
    if (got <= 0) return false;
    return sink.write(buffer, static_cast<size_t>(got));
}

// Writes whole packets of `file` from `offset` (at most `length` bytes), adjusted for `pass`
// of the loop; false when the file or the client failed.
bool sendPackets(const OpenFile& file, uint64_t offset, uint64_t length, const TsLoop& loop, uint64_t pass,
                 httplib::DataSink& sink) {
    // `offset` has to lie on a packet boundary. The buffer holds a whole number of packets, so
    // full reads keep the next offset on a boundary as well.
    uint8_t buffer[kPacketChunkBytes];
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer));
    const ssize_t got = ::pread(file.fd, buffer, wanted, static_cast<off_t>(offset));
    // A read that ends inside a packet is refused, since the adjustment works on whole packets and
    // the next call would start in the middle of one.
    if (got <= 0 || static_cast<size_t>(got) % kTsPacketSize != 0) return false;
    // Changes the copy in the buffer; the file is the same for every pass and every viewer.
    loop.adjust(buffer, static_cast<size_t>(got), pass);
    return sink.write(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
}

void answerText(httplib::Response& response, const std::string& body, const char* type) {
    // Leaves the status alone, so a 400 or 401 set by the caller stays.
    response.set_header("Cache-Control", kNoCache);
    response.set_content(body, type);
}

std::optional<std::string> headerOf(const httplib::Request& request, const char* name) {
    // Keeps a missing header apart from an empty one; get_header_value gives an empty string for
    // both.
    if (!request.has_header(name)) return std::nullopt;
    return request.get_header_value(name);
}

// Made for each request from the wall time; 304 when the client holds this hour's guide.
void answerGuide(const httplib::Request& request, httplib::Response& response, const std::string& base,
                 double wallNow, GuideEncoding encoding) {
    // The base and the encoding go into the version along with the time, because the same hour
    // gives different bytes for another host or for the gzip form.
    const GuideVersion version = guideVersion(wallNow, base, encoding);
    // The headers are set before the 304 is decided, so that answer carries the validators too.
    response.set_header("Cache-Control", kRevalidate);
    response.set_header("ETag", version.etag);
    response.set_header("Last-Modified", version.lastModified);
    // The library gzips the XML for clients that accept it.
    if (encoding == GuideEncoding::Xml) response.set_header("Vary", "Accept-Encoding");
    if (clientHoldsGuide(version, headerOf(request, "If-None-Match"), headerOf(request, "If-Modified-Since"))) {
        response.status = 304;
        return;
    }
    // Built from the version's hour, not from the clock again, so the body matches the ETag even
    // if the hour turns in between.
    const std::string xml = guideXml(base, version.hour);
    if (encoding == GuideEncoding::Gzip) {
        response.set_content(gzipped(xml), "application/gzip");
    } else {
        response.set_content(xml, "application/xml");
    }
}

}  // namespace

ChannelServer::ChannelServer(std::shared_ptr<platform::Clock> clock, RequestLog log)
    : _clock(std::move(clock)), _log(log), _server(std::make_unique<httplib::Server>()) {
    _server->new_task_queue = [this] {
        // The server takes ownership of the raw pointer.
        auto connections = new ConnectionThreads;
        // A stop that came just before the server began to accept is acted on here.
        connections->setIdleAction([this] {
            if (stopping()) _server->stop();
        });
        return connections;
    };
    // 0 seconds and 200000 microseconds: the idle action runs about five times a second while no
    // connection arrives, which bounds how long a stop that came too early goes unnoticed.
    _server->set_idle_interval(0, kIdleInterval);
    // The library's default also sets SO_REUSEPORT, with which a second service would share
    // the port silently instead of being told that it is taken.
    _server->set_socket_options([](int socket) {
        // Lets a restarted service take its port again while old connections are still in
        // TIME_WAIT.
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

// Fills `channel` only after every check has passed. The files stay in the order of the playlist,
// which serveSegment relies on when it turns a sequence number into an index.
std::optional<std::string> ChannelServer::loadLive(const std::string& folder, double duration,
                                                   LiveChannel& channel) {
    std::string error;
    auto segments = readSegments(folder, error);
    if (!segments) return error;
    std::vector<std::string> files;
    for (const HlsSegment& segment : *segments) {
        const auto file = resolveInside(folder, segment.uri);
        if (!file) return "the live segment " + segment.uri + " of " + folder + " is missing";
        files.push_back(*file);
    }
    auto loop = TsLoop::analyse(files, duration);
    if (!loop) return "the live segments of " + folder + " are not whole transport-stream packets";
    // The segments and files are moved from here on, so this has to follow the loop over the one
    // and the analysis of the other.
    channel.playlist = std::make_unique<LivePlaylist>(std::move(*segments), _clock);
    channel.files = std::move(files);
    channel.loop = std::move(loop);
    return std::nullopt;
}

std::optional<std::string> ChannelServer::load(const ChannelMediaFolders& folders) {
    // Stops at the first folder that fails; no route exists by then.
    if (auto error = loadLive(folders.testCard, folders.liveDuration, _testCard)) return error;
    if (auto error = loadLive(folders.radio, folders.liveDuration, _radio)) return error;
    if (auto error = loadLive(folders.syncTest, folders.syncTestDuration, _syncTest)) return error;
    const std::string news = (std::filesystem::path(folders.news) / kNewsFile).string();
    _newsLoop = TsLoop::analyse({news}, folders.newsDuration);
    if (!_newsLoop) return news + " is missing or not whole transport-stream packets";
    // The routes come last, so their handlers can use the playlists, the loops and the folders
    // without checking that they are there.
    _folders = folders;
    addRoutes();
    return std::nullopt;
}

bool ChannelServer::stopping() {
    std::lock_guard lock(_stopMutex);
    return _stopping;
}

// Defined here because the header only declares httplib::Server, and unique_ptr needs the whole
// type to delete it.
ChannelServer::~ChannelServer() = default;

std::optional<std::string> ChannelServer::bind(const std::string& address, int port) {
    // Cleared so that an old error is not reported: a failure that leaves errno at 0 gets the text
    // about the address below.
    errno = 0;
    int bound = port;
    if (port == 0) {
        bound = _server->bind_to_any_port(address);
    } else if (!_server->bind_to_port(address, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        // Saved first, as building the text may change errno.
        const int why = errno;
        std::string text = "cannot listen on " + address + " port " + std::to_string(port);
        if (why == EADDRINUSE) return text + ": the port is in use (is doriva-channels already running?)";
        if (why != 0) return text + ": " + std::strerror(why);
        return text + ": not an address of this machine";
    }
    _address = address;
    // The port really taken. With port 0 the system chooses one, say 40123, and base then names
    // 40123.
    _port = bound;
    return std::nullopt;
}

std::string ChannelServer::base() const {
    return baseFromAddress(_address, _port);
}

bool ChannelServer::run() {
    // A stop before run counts as a normal end. One that arrives after this check and before the
    // server accepts is caught by the idle action set in the constructor.
    if (stopping()) return true;
    return _server->listen_after_bind();
}

void ChannelServer::stop() {
    {
        // Changed under the mutex, so a thread in waitUntil cannot check the flag, miss the
        // notification and sleep on to its deadline. The lock is released before the server is
        // stopped, as stopping() needs it too.
        std::lock_guard lock(_stopMutex);
        _stopping = true;
    }
    _stopChanged.notify_all();
    _server->stop();
}

bool ChannelServer::waitUntil(double seconds) {
    std::unique_lock lock(_stopMutex);
    // `seconds` is a point in time as monotonicSeconds gives it, not a span from now.
    const auto deadline = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds)));
    // The predicate ignores spurious wake-ups, and a deadline already past returns at once. The
    // flag is read again below, so a stop that coincides with the deadline still gives false.
    _stopChanged.wait_until(lock, deadline, [this] { return _stopping; });
    return !_stopping;
}

std::string ChannelServer::baseFor(const httplib::Request& request) const {
    return baseFromHost(request.get_header_value("Host")).value_or(base());
}

void ChannelServer::route(const std::string& pattern, Handler handler) {
    // The library would cut every answer again by its own reading of a Range header, which
    // does not hold the end to the body's length. Ranges are ours: every route clears its copy.
    _server->Get(pattern, [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        // Only the library's parsed copy goes; the Range header itself stays, and serveFile reads
        // it from there.
        const_cast<httplib::Request&>(request).ranges.clear();
        handler(request, response);
    });
}

void ChannelServer::addRoutes() {
    route("/", [this](const httplib::Request& request, httplib::Response& response) {
        answerText(response, homePage(baseFor(request)), "text/html; charset=utf-8");
    });
    route(kChannelListPath, [this](const httplib::Request& request, httplib::Response& response) {
        answerText(response, channelListJson(baseFor(request)), "application/json");
    });
    route(kPlaylistPath, [this](const httplib::Request& request, httplib::Response& response) {
        answerText(response, channelListM3u(baseFor(request)), "audio/x-mpegurl");
    });
    route(kGuidePath, [this](const httplib::Request& request, httplib::Response& response) {
        answerGuide(request, response, baseFor(request), _clock->wallNow(), GuideEncoding::Xml);
    });
    route(kCompressedGuidePath, [this](const httplib::Request& request, httplib::Response& response) {
        answerGuide(request, response, baseFor(request), _clock->wallNow(), GuideEncoding::Gzip);
    });
    route(kAdsPath, [this](const httplib::Request& request, httplib::Response& response) {
        // A missing parameter reads as an empty string, so both cases get the 400. The value
        // itself does not change the answer.
        if (request.get_param_value("unit").empty()) {
            response.status = 400;
            answerText(response, "ads: the unit parameter is missing\n", "text/plain");
            return;
        }
        answerText(response, houseAdJson(baseFor(request)), "application/json");
    });
    route(kHouseAdImagePath, [this](const httplib::Request& request, httplib::Response& response) {
        serveFile(_folders.images, kHouseAdImage, request, response, kMediaCache);
    });
    // The group takes the whole file name and allows only small letters and hyphens after "logo-",
    // so no slash can get into it. A channel id with a digit would not match.
    route(std::string(kLogosPath) + R"((logo-[a-z-]+\.png))",
          [this](const httplib::Request& request, httplib::Response& response) {
              serveFile(_folders.images, request.matches[1], request, response, kMediaCache);
          });
    // The sync test has no archive, so its live URL ignores ?utc= and keeps answering the live
    // playlist.
    const std::pair<const char*, std::optional<ArchiveChannel>> lives[] = {
        {kTestCardId, ArchiveChannel::TestCard}, {kRadioId, ArchiveChannel::Radio}, {kSyncTestId, std::nullopt}};
    for (const auto& [id, archive] : lives) {
        // The ids must be in the catalogue, as the result is dereferenced unchecked. The handlers
        // keep a reference to a member of this object, which owns the server that calls them.
        const LiveChannel& channel = liveChannelOf(*findChannel(id));
        route(liveFolder(id) + kLiveIndexName,
              [this, &channel, archive](const httplib::Request& request, httplib::Response& response) {
                  if (archive && request.has_param("utc")) {
                      answerShiftCatchup(*archive, request, response);
                      return;
                  }
                  answerText(response, channel.playlist->text(), kPlaylistType);
              });
        route(liveFolder(id) + R"(([0-9]+\.ts))",
              [this, &channel](const httplib::Request& request, httplib::Response& response) {
                  serveSegment(channel, request.matches[1], response);
              });
    }
    addCatchupRoutes();
    route("/film/film-club.mkv", [this](const httplib::Request& request, httplib::Response& response) {
        serveFile(_folders.film, "film-club.mkv", request, response, kMediaCache);
    });
    route(std::string("/news/") + kNewsFile, [this](const httplib::Request&, httplib::Response& response) {
        serveNews(response);
    });
    // Decided once, here: without an account the paths do not exist and answer 404, not 401.
    if (_xtream) addXtreamRoutes();
    // Off Air and every other path: no route, so 404.

    if (_log == RequestLog::OneLinePerRequest) {
        _server->set_logger([](const httplib::Request& request, const httplib::Response& response) {
            // printable is applied last, so it also covers whatever maskedRequestTarget returns.
            platform::consoleLog("doriva-channels: %s \"%s %s\" %d", request.remote_addr.c_str(),
                                 printable(request.method).c_str(),
                                 printable(maskedRequestTarget(request.target)).c_str(), response.status);
        });
    }
}

void ChannelServer::addCatchupRoutes() {
    for (const ArchiveChannel channel : {ArchiveChannel::TestCard, ArchiveChannel::Radio}) {
        const std::string id = archiveChannelId(channel);
        // The catchup-source form: ?start=&end=.
        route(liveFolder(id) + kArchivePlaylistName,
              [this, channel](const httplib::Request& request, httplib::Response& response) {
                  const auto start = platform::parseInteger(request.get_param_value("start"));
                  const auto end = platform::parseInteger(request.get_param_value("end"));
                  // Times that do not parse are a 400; times that parse but give no archive
                  // segments are a 404 from answerCatchup.
                  if (!start || !end) {
                      response.status = 400;
                      return;
                  }
                  answerCatchup(channel, *start, *end, baseFor(request), response);
              });
        // Eighteen digits at most, so the number always fits a signed 64-bit integer. The path has
        // to stay in step with the prefix that answerCatchup writes into its playlists.
        route(std::string(kArchivePath) + id + R"(/([0-9]{1,18})\.ts)",
              [this, channel](const httplib::Request& request, httplib::Response& response) {
                  serveArchiveSegment(channel, request.matches[1], request, response);
              });
    }
}

void ChannelServer::addXtreamRoutes() {
    route(kXtreamApiPath, [this](const httplib::Request& request, httplib::Response& response) {
        // Comes before anything else in each handler of this endpoint; on refusal the 401 is
        // already written, so the handler just returns.
        if (!xtreamAllows(request.get_param_value("username"), request.get_param_value("password"), response)) return;
        const std::string action = request.get_param_value("action");
        const std::string base = baseFor(request);
        if (action.empty()) {
            const auto now = static_cast<int64_t>(std::floor(_clock->wallNow()));
            answerText(response, xtreamAccountJson(*_xtream, base, now), "application/json");
        } else if (action == "get_live_categories") {
            answerText(response, xtreamCategoriesJson(), "application/json");
        } else if (action == "get_live_streams") {
            answerText(response, xtreamStreamsJson(base), "application/json");
        } else {
            answerText(response, "[]\n", "application/json");  // no films, series or other kinds
        }
    });
    route(kXtreamGuidePath, [this](const httplib::Request& request, httplib::Response& response) {
        if (!xtreamAllows(request.get_param_value("username"), request.get_param_value("password"), response)) return;
        answerGuide(request, response, baseFor(request), _clock->wallNow(), GuideEncoding::Xml);
    });
    // Only HLS: the account's allowed outputs say so, and a .ts stream is not found.
    route(R"(/live/([^/]+)/([^/]+)/([^/]+)\.(m3u8|ts))",
          [this](const httplib::Request& request, httplib::Response& response) {
              // The groups are user name, password, stream and extension.
              if (!xtreamAllows(request.matches[1], request.matches[2], response)) return;
              const XtreamStream* stream = findXtreamStream(request.matches[3]);
              if (stream == nullptr || request.matches[4] != "m3u8") {
                  response.status = 404;
                  return;
              }
              // Its segments are the channel's own, named absolutely.
              const std::string prefix = baseFor(request) + liveFolder(stream->channel->id);
              // Absolute names are needed here: a relative "7.ts" would resolve to
              // /live/USER/PASSWORD/7.ts, which this same route answers with 404.
              answerText(response, liveChannelOf(*stream->channel).playlist->text(prefix), kPlaylistType);
          });
    // The groups are user name, password, minutes, start, stream and extension. Six digits of
    // minutes are at most 999999 * 60 = 59999940 seconds, so the sum below has ample room.
    route(R"(/timeshift/([^/]+)/([^/]+)/([0-9]{1,6})/([^/]+)/([^/]+)\.(m3u8|ts))",
          [this](const httplib::Request& request, httplib::Response& response) {
              if (!xtreamAllows(request.matches[1], request.matches[2], response)) return;
              const XtreamStream* stream = findXtreamStream(request.matches[5]);
              const auto minutes = platform::parseInteger(request.matches[3]);
              const auto start = parseTimeshiftStart(request.matches[4]);
              // A stream without an archive gets the same 404 as an unknown one.
              if (stream == nullptr || !stream->archive || request.matches[6] != "m3u8" || !minutes || !start) {
                  response.status = 404;
                  return;
              }
              // 90 minutes, for example, ends the range 5400 seconds after its start.
              answerCatchup(*stream->archive, *start, *start + *minutes * 60, baseFor(request), response);
          });
}

bool ChannelServer::xtreamAllows(const std::string& user, const std::string& password,
                                 httplib::Response& response) const {
    // The account is tested first, so the comparisons never dereference an empty optional.
    if (_xtream && user == _xtream->userName && password == _xtream->password) return true;
    response.status = 401;
    answerText(response, std::string(kXtreamRefusal) + "\n", "application/json");
    return false;
}

const ChannelServer::LiveChannel& ChannelServer::liveChannelOf(const SampleChannel& channel) const {
    // Every id but these two gets the test card, so another live channel needs a line of its own
    // here.
    if (channel.id == kRadioId) return _radio;
    if (channel.id == kSyncTestId) return _syncTest;
    return _testCard;
}

// The shift form of catch-up, on the live URL: the programme of the guide that airs at ?utc=,
// from then on.
void ChannelServer::answerShiftCatchup(ArchiveChannel channel, const httplib::Request& request,
                                       httplib::Response& response) const {
    const auto start = platform::parseInteger(request.get_param_value("utc"));
    if (!start) {
        response.status = 400;
        return;
    }
    const double now = _clock->wallNow();
    // Both ends are included: a start exactly at now still passes. Being checked here, the
    // schedule is asked only about times within the archive.
    if (static_cast<double>(*start) < now - kArchiveSeconds || static_cast<double>(*start) > now) {
        response.status = 404;
        return;
    }
    // A window of one second, so the first programme is the one on air at `start`. If it runs from
    // 1000 to 4600 and utc is 2200, the playlist covers 2200 to 4600.
    const auto programmes = channelSchedule(*findChannel(archiveChannelId(channel)), *start, *start + 1);
    answerCatchup(channel, *start, programmes.front().stop, baseFor(request), response);
}

void ChannelServer::answerCatchup(ArchiveChannel channel, int64_t start, int64_t end, const std::string& base,
                                  httplib::Response& response) const {
    const auto seconds = archiveSegments(start, end, _clock->wallNow());
    if (!seconds) {
        response.status = 404;
        return;
    }
    // Absolute, because the same playlist is answered under the live URL, the archive playlist's
    // URL and the timeshift URL, where relative names would resolve differently.
    const std::string prefix = base + kArchivePath + archiveChannelId(channel) + "/";
    // Capped at now, the same request may list more a little later.
    answerText(response, archivePlaylist(*seconds, prefix), kPlaylistType);
}

void ChannelServer::serveArchiveSegment(ArchiveChannel channel, const std::string& second,
                                        const httplib::Request& request, httplib::Response& response) {
    const auto airing = platform::parseInteger(second);
    // Checked against the clock again, since a player may ask for a segment long after it got the
    // playlist.
    if (!airing || !inArchive(*airing, _clock->wallNow())) {
        response.status = 404;
        return;
    }
    const ArchiveMaker::Made made =
        _archive ? _archive->segment(channel, *airing) : ArchiveMaker::Made{{}, "no folder to make it in"};
    // The path is used only when no error was reported; a file that was made but does not open
    // ends in the same 500.
    std::shared_ptr<OpenFile> file = made.error.empty() ? openFile(made.path) : nullptr;
    if (!file) {
        const std::string why = made.error.empty() ? "cannot open " + made.path : made.error;
        platform::consoleLog("doriva-channels: cannot make the catch-up segment %s: %s",
                             printable(request.path).c_str(), why.c_str());
        response.status = 500;
        return;
    }
    // Set after the failures, so that a 500 does not carry an hour's cache time.
    response.set_header("Cache-Control", kMediaCache);
    response.set_content_provider(static_cast<size_t>(file->size), "video/mp2t",
                                  [file](size_t offset, size_t remaining, httplib::DataSink& sink) {
                                      return copyChunk(*file, offset, remaining, sink);
                                  });
}

void ChannelServer::serveFile(const std::string& folder, const std::string& name, const httplib::Request& request,
                              httplib::Response& response, const std::string& cacheControl) const {
    const auto path = resolveInside(folder, name);
    std::shared_ptr<OpenFile> file = path ? openFile(*path) : nullptr;
    if (!file) {
        response.status = 404;
        return;
    }
    // Parsed against the size of the file just opened, so range and length belong to the same
    // descriptor even if the file is replaced meanwhile.
    const ByteRange range = parseByteRange(
        request.has_header("Range") ? std::optional(request.get_header_value("Range")) : std::nullopt, file->size);
    response.set_header("Accept-Ranges", "bytes");
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        response.status = 416;
        // A 416 names the file's size here, from which a client can correct its range.
        response.set_header("Content-Range", contentRange(range, file->size));
        return;
    }
    response.set_header("Cache-Control", cacheControl);
    uint64_t first = 0;
    uint64_t length = file->size;
    if (range.kind == ByteRange::Kind::Partial) {
        response.status = 206;
        response.set_header("Content-Range", contentRange(range, file->size));
        // For a file of 1000 bytes, "bytes=200-299" gives first 200 and length 100.
        first = range.first;
        length = range.length();
    }
    // Kept away from the provider, as copyChunk would take a read of nothing for a failure.
    if (length == 0) {
        response.set_content("", contentTypeFor(*path));
        return;
    }
    response.set_content_provider(
        static_cast<size_t>(length), contentTypeFor(*path),
        [file, first](size_t offset, size_t remaining, httplib::DataSink& sink) {
            // `offset` counts within the body, not the file: with first 200, body offset 50 is
            // read from file offset 250.
            return copyChunk(*file, first + offset, remaining, sink);
        });
}

// Segments go out whole (a Range is ignored, as HTTP allows): they are small, and cut into
// packets they could not be adjusted.
void ChannelServer::serveSegment(const LiveChannel& channel, const std::string& name, httplib::Response& response) {
    const auto sequence = LivePlaylist::sequenceOf(name);
    if (!sequence) {
        response.status = 404;
        return;
    }
    const size_t count = channel.files.size();
    // The numbers run on while the files repeat: with 12 files, sequence 29 is file 5 (29 % 12) in
    // pass 2 (29 / 12).
    std::shared_ptr<OpenFile> file = openFile(channel.files[*sequence % count]);
    // load checked the packets, but the file is opened anew for each request and may have changed
    // since.
    if (!file || file->size == 0 || file->size % kTsPacketSize != 0) {
        response.status = 404;
        return;
    }
    const uint64_t pass = *sequence / count;
    response.set_header("Cache-Control", kMediaCache);
    response.set_content_provider(
        static_cast<size_t>(file->size), "video/mp2t",
        [file, pass, loop = &*channel.loop](size_t offset, size_t remaining, httplib::DataSink& sink) {
            return sendPackets(*file, offset, remaining, *loop, pass, sink);
        });
}

void ChannelServer::serveNews(httplib::Response& response) {
    std::shared_ptr<OpenFile> file = openFile((std::filesystem::path(_folders.news) / kNewsFile).string());
    // The loop was analysed for a file of exactly this size; another length would put the passes
    // and the adjustment out of step.
    if (!file || file->size != _newsLoop->size()) {
        response.status = 404;
        return;
    }
    // Paced at the file's mean rate, as a broadcast relay sends: a viewer costs no more than
    // the channel's bit rate, however fast the client reads.
    const double bytesPerSecond = static_cast<double>(file->size) / std::max(_folders.newsDuration, 0.1);
    // Taken per request: each viewer starts at the beginning of the file and has a schedule of its
    // own. The lower bound of 0.1 seconds above keeps the rate from being divided by zero.
    const double started = monotonicSeconds();
    response.set_header("Cache-Control", kNoCache);
    response.set_chunked_content_provider(
        "video/mp2t", [this, file, bytesPerSecond, started](size_t sent, httplib::DataSink& sink) {
            // A file of 1880000 bytes lasting 20 seconds goes at 94000 bytes a second. After
            // 470000 bytes, 5 seconds of material, the next chunk is due 2 seconds after the
            // start; the first 282000 bytes go without waiting.
            const double due = started + static_cast<double>(sent) / bytesPerSecond - kEndlessBurst;
            if (!waitUntil(due)) return false;  // at once when the time is past
            // Asked after the wait, during which the client may have gone.
            if (!sink.is_writable()) return false;
            // `sent` grows over all passes: with 1880000 bytes in the file, 1945424 sent is offset
            // 65424 of pass 1. The length ends at the file's end, so one buffer never holds
            // packets of two passes, which need different adjustments.
            const uint64_t offset = sent % file->size;
            return sendPackets(*file, offset, file->size - offset, *_newsLoop, sent / file->size, sink);
        });
}

}  // namespace channels
