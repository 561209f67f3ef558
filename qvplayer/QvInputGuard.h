#pragma once
// Rules for everything one opened input makes FFmpeg open in turn (playlists, variants,
// segments, keys). Channel lists name URLs from anywhere, so a remote playlist must not reach
// local files, a playlist that names itself must not loop, and every HTTPS request proves its
// server, not only the first.
//
// The decoder installs ioOpen as its format context's io_open; FFmpeg calls it on the thread
// that opens or reads the input ("QvMovie"), one call at a time.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace qvplayer {

class QvInputGuard {
public:
    // Opens beyond these while the input is being opened end the opening.
    static constexpr int kMostRequestsWhileOpening = 200;
    static constexpr int kMostOpensOfOneUrlWhileOpening = 3;

    // Growth of the process's resident memory past which an opening is given up.
    static constexpr size_t kOpeningMemoryBudget = size_t{1} << 30;  // bytes

    using ResidentBytes = std::function<size_t()>;
    // `residentBytes` measures the process (default: /proc/self/statm).
    explicit QvInputGuard(std::string topUrl, ResidentBytes residentBytes = {});
    // An input whose bytes are held in memory: it counts as a network source and, having no
    // place of its own, may open nothing at all (a playlist in it names nothing reachable).
    static QvInputGuard forBytesInMemory(std::string name);

    // Why `url` may not be opened now, or nothing; counts it when allowed.
    std::optional<std::string> refusal(const std::string& url);
    // Opening is over: playback reloads live playlists without bound.
    void openingFinished() { _opening = false; }
    // While opening: true once memory has grown past the budget since the guard was made (an
    // input that makes FFmpeg build without end). Measured at most every 0.1 s.
    bool openingOverMemoryBudget();

    bool topIsNetwork() const { return _topIsNetwork; }
    // The protocols every level under this input may use.
    const char* protocolWhitelist() const;
    int requests() const { return _requests; }

    // How long, at most, one pause between attempts to take up a dropped connection again; the
    // attempts end once the next pause would be longer (15 s: about 26 s of attempts in all).
    static void setReconnectDelayMax(int seconds);
    // The certificates HTTPS servers are checked against (default: the file DORIVA_TV_CA_FILE
    // names, else the system's bundle).
    static void setCertificateFile(std::string path);

    // FFmpeg's io_open: refusal() first, then the options every open carries. `s->opaque` is
    // the guard.
    static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);

private:
    std::string _topUrl;
    bool _topIsNetwork = false;
    bool _inMemory = false;
    std::string _topFolder;  // local inputs: where the files it names may be
    bool _opening = true;
    int _requests = 0;
    std::map<std::string, int> _opensByUrl;
    ResidentBytes _residentBytes;
    size_t _residentAtStart = 0;
    double _lastMeasured = -1;  // seconds on the shared clock
    bool _overBudget = false;
};

// The protocol a URL is opened with, looking through the "crypto+" and "crypto:" wrappers.
std::string innerProtocol(const std::string& url);
bool isLocalProtocol(const std::string& protocol);

}  // namespace qvplayer
