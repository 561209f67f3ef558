#pragma once
// The HTTP side of doriva-channels: the channel list (JSON and M3U), the programme guide, the
// home page, the house ad and the media of the channels, answered from files made beforehand;
// the catch-up of the test card and the radio, whose segments are made when first asked for
// (CatchupArchive.h); and, for one account, an Xtream Codes endpoint (XtreamApi.h).
//
// Threads: construct, bind and run on one thread; run blocks until stop, which any thread
// (a signal-waiting thread) may call. Every connection runs on a thread of its own.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Clock.h"
#include "tools/channels/CatchupArchive.h"
#include "tools/channels/LivePlaylist.h"
#include "tools/channels/TsLoop.h"
#include "tools/channels/XtreamApi.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace channels {

// Where the made media are.
struct ChannelMediaFolders {
    std::string testCard;
    std::string radio;
    std::string syncTest;
    std::string film;
    std::string news;
    std::string images;
    double newsDuration = 0;  // seconds of one pass of the news file
    double liveDuration = 0;  // seconds of one pass of the test card's and the radio's segments
    double syncTestDuration = 0;  // seconds of one pass of the sync test's segments
};

enum class RequestLog {
    OneLinePerRequest,
    None,
};

class ChannelServer {
public:
    // `clock` airs the live channels (see LivePlaylist); its wall time places the guide.
    ChannelServer(std::shared_ptr<platform::Clock> clock, RequestLog log);
    ~ChannelServer();

    // Where catch-up segments are made; without a maker they answer 500. Before load.
    void setArchive(std::shared_ptr<ArchiveMaker> maker) { _archive = std::move(maker); }
    // Turns the Xtream Codes endpoint on, for this one account. Before load.
    void setXtream(XtreamCredentials credentials) { _xtream = std::move(credentials); }

    // Takes the address and port (0: any free one); nothing, or why it failed. First, so that
    // a busy port is told before any media is made.
    std::optional<std::string> bind(const std::string& address, int port);
    // Reads the live channels' segment lists and sets up the answers; nothing, or why the
    // media cannot be served.
    std::optional<std::string> load(const ChannelMediaFolders& folders);
    int port() const { return _port; }
    // The service's own base URL, for addresses that come without a Host header.
    std::string base() const;

    // Serves until stop; false when the server could not run.
    bool run();
    // Ends run: stops accepting, ends the endless streams, waits for the connections.
    void stop();

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void route(const std::string& pattern, Handler handler);
    void addRoutes();
    void addCatchupRoutes();
    void addXtreamRoutes();
    bool stopping();
    std::string baseFor(const httplib::Request& request) const;
    void serveFile(const std::string& folder, const std::string& name, const httplib::Request& request,
                   httplib::Response& response, const std::string& cacheControl) const;
    struct LiveChannel;
    std::optional<std::string> loadLive(const std::string& folder, double duration, LiveChannel& channel);
    void serveSegment(const LiveChannel& channel, const std::string& name, httplib::Response& response);
    void serveNews(httplib::Response& response);
    void answerShiftCatchup(ArchiveChannel channel, const httplib::Request& request,
                            httplib::Response& response) const;
    // The catch-up playlist of `channel` from `start` to `end` (unix seconds), or 404.
    void answerCatchup(ArchiveChannel channel, int64_t start, int64_t end, const std::string& base,
                       httplib::Response& response) const;
    void serveArchiveSegment(ArchiveChannel channel, const std::string& second, const httplib::Request& request,
                             httplib::Response& response);
    // Whether the request's user name and password are the account's; answers 401 when not.
    bool xtreamAllows(const std::string& user, const std::string& password, httplib::Response& response) const;
    const LiveChannel& liveChannelOf(const SampleChannel& channel) const;
    // Waits until `seconds` of the monotonic clock or stop, whichever comes first; false on stop.
    bool waitUntil(double seconds);

    // --- set before run, read-only while serving
    std::shared_ptr<platform::Clock> _clock;
    RequestLog _log;
    ChannelMediaFolders _folders;
    struct LiveChannel {
        std::unique_ptr<LivePlaylist> playlist;
        std::vector<std::string> files;  // of the segments, in loop order
        std::optional<TsLoop> loop;
    };
    LiveChannel _testCard;
    LiveChannel _radio;
    LiveChannel _syncTest;
    std::optional<TsLoop> _newsLoop;
    std::shared_ptr<ArchiveMaker> _archive;
    std::optional<XtreamCredentials> _xtream;
    std::unique_ptr<httplib::Server> _server;
    std::string _address;
    int _port = 0;

    // --- protected by _stopMutex
    std::mutex _stopMutex;
    std::condition_variable _stopChanged;
    bool _stopping = false;
};

}  // namespace channels
