// Opening a guide's address: a file, a file: URL, or an http(s) URL read as it arrives.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/guide/ProgrammeGuide.h"
#include "app/xtream/CredentialVault.h"
#include "platform/io/BytePipe.h"
#include "platform/net/HttpGet.h"
#include "platform/net/UriScheme.h"

namespace app::guide {

namespace {

// A compressed gigabyte takes its time: the whole exchange may last long, a stall may not.
constexpr double kFetchTimeout = 30 * 60;
constexpr double kStallSeconds = 60;
// Decoded bytes libcurl may hand over (Content-Encoding); the decompressor bounds the rest.
constexpr size_t kMaxBody = size_t(4) << 30;

SourceReadResult readFile(const std::string& path, const std::function<bool(SourceInput&)>& read) {
    std::string error;
    auto file = platform::io::openFileStream(path, error);
    if (!file) return {false, error};
    // Decompressing beside the parsing: the two take about as long on a large guide.
    SourceInput input{platform::io::readAheadStream(platform::io::decompressingStream(std::move(file))), {}, {}};
    read(input);
    return {};
}

// Where the fetching thread tells the reading one how the answer began, or ended before it did.
struct AnswerState {
    std::mutex mutex;
    std::condition_variable changed;
    bool bodyStarted = false;
    bool finished = false;
    platform::HttpAnswerHead head;
    platform::HttpStreamResult result;
};

SourceReadResult readWeb(const std::string& url, const GuideSourceRecord* stored, const std::atomic<bool>& cancel,
                         const std::function<bool(SourceInput&)>& read) {
    auto pipe = std::make_shared<platform::io::BytePipe>();
    auto state = std::make_shared<AnswerState>();
    platform::HttpConditions conditions;
    // Validators only when what they stand for is still stored.
    if (stored && stored->fetchedAt && stored->programmeCount > 0) {
        conditions.ifNoneMatch = stored->etag;
        conditions.ifModifiedSince = stored->lastModified;
    }
    std::thread fetcher([url, conditions, pipe, state, &cancel] {
        platform::HttpGetOptions options;
        options.timeout = kFetchTimeout;
        options.maxBodySize = kMaxBody;
        options.cancel = &cancel;
        const auto result = platform::httpGetStreaming(
            url, options, conditions, [&](const char* data, size_t size) { return pipe->write(data, size); },
            kStallSeconds, [&](const platform::HttpAnswerHead& head) {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->head = head;
                state->bodyStarted = true;
                state->changed.notify_all();
            });
        pipe->finish(result.ok ? std::string() : result.error);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->result = result;
        state->finished = true;
        state->changed.notify_all();
    });
    auto stream = pipe->reader();
    bool bodyStarted = false;
    platform::HttpStreamResult ended;
    platform::HttpAnswerHead head;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&] { return state->bodyStarted || state->finished; });
        bodyStarted = state->bodyStarted;
        ended = state->result;
        head = state->head;
    }
    SourceReadResult outcome;
    if (!bodyStarted) {
        // Over before any byte: not modified, failed, or an empty body (not a guide either).
        stream.reset();
        fetcher.join();
        if (ended.notModified) {
            outcome.notModified = true;
        } else {
            outcome.error = ended.ok ? "The guide's address gave an empty answer." : ended.error;
        }
        return outcome;
    }
    SourceInput input{platform::io::readAheadStream(platform::io::decompressingStream(std::move(stream))), head.etag,
                      head.lastModified};
    read(input);
    // Dropping the reader stops a fetch whose rest is not wanted.
    input.stream.reset();
    fetcher.join();
    return outcome;
}

}  // namespace

SourceReadResult openGuideSource(const std::string& address, const GuideSourceRecord* stored,
                                 const std::atomic<bool>& cancel, const std::function<bool(SourceInput&)>& read) {
    // An Xtream guide's address gets its password only here, for the connection.
    if (platform::isWebUri(address)) return readWeb(xtream::CredentialVault::shared().complete(address), stored, cancel, read);
    if (platform::uriScheme(address)) {
        if (auto path = platform::localPathFromUri(address)) return readFile(*path, read);
        return {false, "The guide's address is not an http or https URL or a file."};
    }
    return readFile(address, read);
}

}  // namespace app::guide
