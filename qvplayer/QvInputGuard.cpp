#include "qvplayer/QvInputGuard.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"

using platform::consoleLog;

namespace qvplayer {
namespace {

// Inputs on this machine may use every protocol the player knows; network inputs only network
// ones, at every level below them.
constexpr const char* kLocalInputWhitelist =
    "file,pipe,http,httpproxy,hls,rtmp,rtmpt,ffrtmphttp,mmsh,mmst,rtp,srtp,udp,tcp,cache,"
    "concat,crypto,data,gopher,md5,https,tls";
constexpr const char* kNetworkInputWhitelist =
    "http,httpproxy,hls,rtmp,rtmpt,ffrtmphttp,mmsh,mmst,rtp,srtp,udp,tcp,crypto,data,gopher,https,tls";

// No protocol has this name: an input in memory reaches none, also past our io_open (an SDP
// description opens its RTP sockets directly).
constexpr const char* kInMemoryWhitelist = "none";

constexpr const char* kSystemCertificates = "/etc/ssl/certs/ca-certificates.crt";

// A connection that drops is taken up again with growing pauses (0, 1, 3, 7, 15 s), and a read
// that stalls this long fails instead of waiting forever. A server that refuses the first
// connection is not retried: a dead channel fails at once.
constexpr int kReconnectDelayMax = 15;            // seconds
constexpr const char* kReadTimeout = "15000000";  // microseconds

std::atomic<int> reconnectDelayMax{kReconnectDelayMax};
std::mutex certificateMutex;
std::optional<std::string> certificateFile;

// DORIVA_TV_CA_FILE names another bundle (a private certificate authority, a test server's).
std::string certificates() {
    std::lock_guard lock(certificateMutex);
    if (!certificateFile) {
        const char* chosen = std::getenv("DORIVA_TV_CA_FILE");
        certificateFile = chosen && *chosen ? chosen : kSystemCertificates;
    }
    return *certificateFile;
}

// A live stream sent as one body without a length (a relayed broadcast) ends only when its
// connection drops: that end is taken up again. Playlists are read to their end as they are.
bool isEndlessBody(AVIOContext* pb, const std::string& url) {
    if (avio_size(pb) >= 0) return false;
    uint8_t* mime = nullptr;
    std::string type;
    if (av_opt_get(pb, "mime_type", AV_OPT_SEARCH_CHILDREN, &mime) >= 0 && mime) type = reinterpret_cast<char*>(mime);
    av_free(mime);
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (type.find("mpegurl") != std::string::npos || type.find("dash+xml") != std::string::npos) return false;
    const std::string path = url.substr(0, url.find_first_of("?#"));
    for (const char* playlist : {".m3u8", ".m3u", ".mpd"}) {
        const size_t n = std::strlen(playlist);
        if (path.size() >= n && path.compare(path.size() - n, n, playlist) == 0) return false;
    }
    return true;
}

// URLs in log lines: long ones cut.
std::string shown(const std::string& url) {
    constexpr size_t kLongest = 200;
    return url.size() > kLongest ? url.substr(0, kLongest) + "..." : url;
}

std::filesystem::path localPath(const std::string& url) {
    std::string path = url;
    if (path.rfind("file:", 0) == 0) path = path.substr(5);
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return {};
    // Symbolic links are followed so that a link cannot lead out of the folder.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

size_t residentBytesOfThisProcess() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

std::string innerProtocol(const std::string& url) {
    std::string rest = url;
    for (const char* wrapper : {"crypto+", "crypto:"}) {
        if (rest.rfind(wrapper, 0) == 0) rest = rest.substr(std::strlen(wrapper));
    }
    const char* name = avio_find_protocol_name(rest.c_str());
    return name ? name : "";
}

bool isLocalProtocol(const std::string& protocol) {
    static const std::set<std::string> local = {"file", "pipe", "fd", "concat", "concatf", "subfile",
                                                "cache", "unix", "android_content"};
    return local.count(protocol) != 0;
}

QvInputGuard::QvInputGuard(std::string topUrl, ResidentBytes residentBytes)
    : _topUrl(std::move(topUrl)),
      _residentBytes(residentBytes ? std::move(residentBytes) : ResidentBytes(residentBytesOfThisProcess)) {
    _residentAtStart = _residentBytes();
    const std::string protocol = innerProtocol(_topUrl);
    _topIsNetwork = !protocol.empty() && !isLocalProtocol(protocol);
    if (!_topIsNetwork) _topFolder = localPath(_topUrl).parent_path().string();
}

QvInputGuard QvInputGuard::forBytesInMemory(std::string name) {
    QvInputGuard guard{std::string()};
    guard._topUrl = std::move(name);
    guard._topIsNetwork = true;
    guard._topFolder.clear();
    guard._inMemory = true;
    return guard;
}

void QvInputGuard::setReconnectDelayMax(int seconds) { reconnectDelayMax = seconds; }

void QvInputGuard::setCertificateFile(std::string path) {
    std::lock_guard lock(certificateMutex);
    certificateFile = std::move(path);
}

bool QvInputGuard::openingOverMemoryBudget() {
    if (!_opening || _overBudget) return _overBudget;
    const double now = platform::Clock::shared()->now();
    if (_lastMeasured >= 0 && now - _lastMeasured < 0.1) return false;
    _lastMeasured = now;
    const size_t resident = _residentBytes();
    if (resident > _residentAtStart && resident - _residentAtStart > kOpeningMemoryBudget) {
        consoleLog("gave up opening %s: it used more than %zu MB", shown(_topUrl).c_str(),
                   kOpeningMemoryBudget >> 20);
        _overBudget = true;
    }
    return _overBudget;
}

const char* QvInputGuard::protocolWhitelist() const {
    if (_inMemory) return kInMemoryWhitelist;
    return _topIsNetwork ? kNetworkInputWhitelist : kLocalInputWhitelist;
}

std::optional<std::string> QvInputGuard::refusal(const std::string& url) {
    if (_inMemory) return "an input in memory may not open anything";
    if (_opening) {
        if (++_requests > kMostRequestsWhileOpening) return "too many requests while opening";
        // A live playlist is read again now and then; one read over and over is a playlist
        // that names itself.
        if (++_opensByUrl[url] > kMostOpensOfOneUrlWhileOpening) return "it names itself";
    }
    if (url == _topUrl) return std::nullopt;

    const std::string protocol = innerProtocol(url);
    if (protocol.empty()) return "unknown protocol";
    if (_topIsNetwork && isLocalProtocol(protocol)) return "a network source may not open local files";
    if (!_topIsNetwork && protocol == "file" && !isInside(localPath(url), _topFolder)) {
        return "outside the folder of the input";
    }
    return std::nullopt;
}

int QvInputGuard::ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* guard = static_cast<QvInputGuard*>(s->opaque);
    if (!guard || !url) return AVERROR(EINVAL);
    if (const auto why = guard->refusal(url)) {
        consoleLog("refused to open %s: %s", shown(url).c_str(), why->c_str());
        return AVERROR(EPERM);
    }

    AVDictionary* own = nullptr;
    AVDictionary** dict = options ? options : &own;
    av_dict_set(dict, "protocol_whitelist", guard->protocolWhitelist(), 0);
    // Servers of HTTPS channels must prove who they are, on every request.
    av_dict_set(dict, "tls_verify", "1", 0);
    const std::string trusted = certificates();
    if (access(trusted.c_str(), R_OK) == 0) av_dict_set(dict, "ca_file", trusted.c_str(), 0);
    if (guard->topIsNetwork()) {
        av_dict_set(dict, "reconnect", "1", 0);
        av_dict_set(dict, "reconnect_streamed", "1", 0);
        av_dict_set(dict, "reconnect_delay_max", std::to_string(reconnectDelayMax.load()).c_str(), 0);
        av_dict_set(dict, "rw_timeout", kReadTimeout, 0);
    }
    const int opened = avio_open2(pb, url, flags, &s->interrupt_callback, dict);
    av_dict_free(&own);
    if (opened >= 0 && guard->topIsNetwork() && url == guard->_topUrl && isEndlessBody(*pb, url)) {
        av_opt_set(*pb, "reconnect_at_eof", "1", AV_OPT_SEARCH_CHILDREN);
    }
    return opened;
}

}  // namespace qvplayer
