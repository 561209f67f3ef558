/*
 * Runs blocking HTTP GETs through libcurl, and resolves, encodes and decodes URL text. An exchange
 * initializes libcurl, makes an easy handle of its own, applies the common settings, adds its
 * callbacks and blocks in curl_easy_perform, which calls those callbacks with the state struct on
 * the caller's stack. One path gathers the body in memory; the other hands each piece to a
 * consumer. A callback can stop the transfer only by its return value, so it leaves the reason in
 * that struct, and the code after the transfer reads it before the bare libcurl error code.
 */
#include "platform/net/HttpGet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

namespace platform {
namespace {

// Frees the handle on each return path. The state structs hold the same handle as a plain pointer
// and don't own it.
struct EasyRelease {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// State shared by appendBody and httpGetWithResult for one exchange. `full` marks a transfer cut
// on purpose after its prefix was kept, which libcurl reports with the same error as a refused
// body.
struct Body {
    CURL* handle = nullptr;
    std::string bytes;
    size_t limit = 0;
    bool keepPrefix = false;
    bool full = false;
};

// libcurl hands over the body decoded, piece by piece, so the limit counts decoded bytes.
// Returning less than was given makes libcurl abort the transfer: a body past the limit is
// never held whole.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    // Nothing held yet means this is the first piece, so the headers are in and the announced
    // length can be asked for.
    if (body->bytes.empty()) {
        // Room for the announced length at once, not a run of doublings over a large body (for a
        // compressed answer the length announced is that of the compressed bytes: a start).
        curl_off_t announced = -1;
        // Without an announced length `announced` stays at -1 and nothing is reserved. A length
        // over the limit reserves nothing either, so a header alone can't claim more memory than
        // the limit.
        if (curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<size_t>(announced) <= body->limit) {
            body->bytes.reserve(static_cast<size_t>(announced));
        }
    }
    if (body->bytes.size() + length > body->limit) {
        if (body->keepPrefix) {
            // Only what still fits: with a limit of 10, 8 bytes held and a piece of 5, 13 is over
            // 10 and 2 bytes are added. The subtraction can't wrap, as the held size never passes
            // the limit.
            body->bytes.append(data, body->limit - body->bytes.size());
            body->full = true;
        }
        // The piece can't be empty here, so 0 differs from its length and libcurl ends with
        // CURLE_WRITE_ERROR.
        return 0;
    }
    body->bytes.append(data, length);
    return length;
}

// libcurl asks at least once a second, and on every chunk: non-zero aborts the transfer.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Must run before the first easy handle is made. Threads that arrive together wait here until the
// one initialization is done.
void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Why an exchange failed, in the user's words.
std::string describeFailure(CURLcode code, size_t limit) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "The server's name is unknown.";
    case CURLE_COULDNT_CONNECT:
        return "The server cannot be reached (connection refused or no route).";
    case CURLE_OPERATION_TIMEDOUT:
        return "The server did not answer in time.";
    case CURLE_TOO_MANY_REDIRECTS:
        return "The server redirects in a loop.";
    // The first code comes from the announced length, the second from a write callback that
    // returned 0. Callers must sort out the other reasons for returning 0 before they come here. A
    // limit of 16777216 reads as 16 MB.
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
        return "The answer is larger than " + std::to_string(limit / (1024 * 1024)) + " MB.";
    case CURLE_ABORTED_BY_CALLBACK:
        return "The fetch was cancelled.";
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "Only http and https addresses can be fetched.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
        return "The secure connection failed (" + std::string(curl_easy_strerror(code)) + ").";
    case CURLE_BAD_CONTENT_ENCODING:
        return "The answer's compression is broken.";
    default:
        return "The fetch failed (" + std::string(curl_easy_strerror(code)) + ").";
    }
}

// The settings every exchange shares: protocols, redirects, encodings, time-out, cancel.
void setCommonOptions(CURL* handle, const std::string& url, const HttpGetOptions& options) {
    // libcurl copies string options, so `url` and the user agent need not outlive this call.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
    // "": every encoding this libcurl was built to decode.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    // Seconds to whole milliseconds: 1.5 becomes 1500. To libcurl, 0 means no time limit.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout * 1000));
    // Worker threads have no signal handlers of libcurl's to run.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the progress function only with NOPROGRESS off. It gets the flag's address, so
    // the flag must live until the transfer ends.
    if (options.cancel) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancel);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, options.cancel);
    }
    if (!options.userAgent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
}

// State shared by the two stream callbacks and httpGetStreaming. The function pointers refer to
// the caller's objects, which stay alive because the call blocks. The two flags tell why
// streamBody returned 0, since libcurl gives one error code for all its reasons.
struct Stream {
    CURL* handle = nullptr;
    const std::function<bool(const char*, size_t)>* consumer = nullptr;
    const std::function<void(const HttpAnswerHead&)>* beforeBody = nullptr;
    size_t limit = 0;
    size_t delivered = 0;
    bool refusedStatus = false;
    bool stoppedByConsumer = false;
    std::string etag;
    std::string lastModified;
};

size_t streamBody(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(stream->handle, CURLINFO_RESPONSE_CODE, &status);
    // Checked before anything is delivered, so an error page never reaches the consumer.
    if (status >= 400) {
        stream->refusedStatus = true;
        return 0;
    }
    // A piece that would pass the limit is refused whole: with a limit of 10 and 8 delivered, a
    // piece of 5 ends the transfer at 8. The consumer may thus hold the start of a body whose
    // result is not ok.
    if (stream->delivered + length > stream->limit) return 0;
    // The headers come before the body, so the validators are complete here. `beforeBody` always
    // points at a function object, but that object may be empty, hence both tests.
    if (stream->delivered == 0 && stream->beforeBody && *stream->beforeBody)
        (*stream->beforeBody)(HttpAnswerHead{status, stream->etag, stream->lastModified});
    stream->delivered += length;
    if (!(*stream->consumer)(data, length)) {
        stream->stoppedByConsumer = true;
        return 0;
    }
    return length;
}

// The validators of the last answer (a redirect's headers come first and are forgotten).
size_t streamHeader(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    // A status line starts a new answer. If a redirect gave an ETag and the final answer gives
    // none, the result has none.
    if (line.starts_with("HTTP/")) {
        stream->etag.clear();
        stream->lastModified.clear();
        return length;
    }
    const size_t colon = line.find(':');
    // The blank line that ends the headers has no colon. The full length is still returned, as
    // anything less would abort the transfer.
    if (colon == std::string_view::npos) return length;
    std::string name(line.substr(0, colon));
    // Header names ignore case, so "ETag" and "etag" must compare equal. The cast matters because
    // tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    // Validators go back to the server in a header: a line break in one is never kept.
    if (value.size() > 512 || value.find_first_of("\r\n") != std::string_view::npos) return length;
    if (name == "etag") stream->etag = value;
    if (name == "last-modified") stream->lastModified = value;
    return length;
}

}  // namespace

// The callbacks run on the calling thread, inside curl_easy_perform. `ok` becomes true only on the
// last branch, so a consumer that stores pieces must wait for it before treating them as a whole
// body.
HttpStreamResult httpGetStreaming(const std::string& url, const HttpGetOptions& options,
                                  const HttpConditions& conditions,
                                  const std::function<bool(const char*, size_t)>& consumer, double stallSeconds,
                                  const std::function<void(const HttpAnswerHead&)>& beforeBody) {
    HttpStreamResult result;
    initializeCurlOnce();
    std::unique_ptr<CURL, EasyRelease> curl(curl_easy_init());
    if (!curl) {
        result.error = "The fetch could not start.";
        return result;
    }
    CURL* handle = curl.get();
    setCommonOptions(handle, url, options);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Given up when the speed stays under one byte a second for this long. At least 1, because 0
    // would turn the check off: 0.5 is cut to 0 and raised to 1.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(stallSeconds)));
    Stream stream;
    stream.handle = handle;
    stream.consumer = &consumer;
    stream.beforeBody = &beforeBody;
    stream.limit = options.maxBodySize;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, streamBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, streamHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &stream);
    struct ListRelease {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    std::unique_ptr<curl_slist, ListRelease> headers;
    const auto addHeader = [&](const char* name, const std::string& value) {
        // A line break in the value would start another header line in the request, so such a
        // validator is left out and the request goes without it.
        if (value.empty() || value.find_first_of("\r\n") != std::string::npos) return;
        // curl_slist_append returns the head of the list it was given. Ownership is released
        // first, or reset would free the list just extended.
        headers.reset(curl_slist_append(headers.release(), (std::string(name) + ": " + value).c_str()));
    };
    addHeader("If-None-Match", conditions.ifNoneMatch);
    addHeader("If-Modified-Since", conditions.ifModifiedSince);
    // libcurl keeps the pointer and doesn't copy the list, so `headers` must live until the
    // transfer is over.
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    result.etag = std::move(stream.etag);
    result.lastModified = std::move(stream.lastModified);
    // The order of these tests matters. A set cancel flag wins even over a finished transfer. An
    // error status and a consumer's stop both surface as CURLE_WRITE_ERROR, which describeFailure
    // would call too large an answer, so they are told apart first.
    if (options.cancel && options.cancel->load()) {
        result.error = describeFailure(CURLE_ABORTED_BY_CALLBACK, options.maxBodySize);
    } else if (stream.refusedStatus || (code == CURLE_OK && result.status >= 400)) {
        result.error = "The server answered with error " + std::to_string(result.status) + ".";
    } else if (stream.stoppedByConsumer) {
        result.error = "The fetch was stopped.";
    } else if (code != CURLE_OK) {
        result.error = describeFailure(code, options.maxBodySize);
    } else {
        result.ok = true;
        result.notModified = result.status == 304;
    }
    return result;
}

std::optional<std::string> httpGet(const std::string& url, const HttpGetOptions& options) {
    return httpGetWithResult(url, options, false).body;
}

// An empty answer gives an empty string in `body`, not nothing; callers must test the optional,
// not its size. `status` is filled in on failures too, if an answer came.
HttpGetResult httpGetWithResult(const std::string& url, const HttpGetOptions& options, bool refuseErrorStatus) {
    HttpGetResult result;
    initializeCurlOnce();
    std::unique_ptr<CURL, EasyRelease> curl(curl_easy_init());
    if (!curl) {
        result.error = "The fetch could not start.";
        return result;
    }
    Body body;
    body.handle = curl.get();
    body.limit = options.maxBodySize;
    body.keepPrefix = options.keepPrefix;
    CURL* handle = curl.get();
    setCommonOptions(handle, url, options);
    // Left out when a prefix is wanted: the announced length of a large body would end the
    // exchange before its first bytes arrive.
    if (!options.keepPrefix) {
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodySize));
    }
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    if (options.cancel && options.cancel->load()) {
        result.error = describeFailure(CURLE_ABORTED_BY_CALLBACK, options.maxBodySize);
        return result;
    }
    // A transfer cut by appendBody after keeping the prefix ends with an error code but counts as
    // a success.
    if (code != CURLE_OK && !body.full) {
        result.error = describeFailure(code, options.maxBodySize);
        return result;
    }
    if (refuseErrorStatus && result.status >= 400) {
        result.error = "The server answered with error " + std::to_string(result.status) + ".";
        return result;
    }
    result.body = std::move(body.bytes);
    return result;
}

// Setting a relative reference on a handle that already holds a URL makes libcurl merge the two,
// so the base must be set first. With a base path "/a/b", the reference "c" gives "/a/c".
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
    struct UrlRelease {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, UrlRelease> url(curl_url());
    if (!url) return std::nullopt;
    // Lets through schemes that libcurl can't transfer; only the text is worked on here.
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), flags) != CURLUE_OK) return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

// Works byte by byte: a space becomes "%20" and a two-byte UTF-8 letter becomes two triplets. "/"
// and "&" are encoded too, so pass one value, not a whole URL.
std::string percentEncode(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up.
    for (const unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// One pass, and "+" is left alone. "%41" gives 4 * 16 + 1 = 65, "A"; "%2541" gives "%41", which is
// not decoded again.
std::string percentDecode(const std::string& text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there: in "a%4" the "%" is at 1 and 1 + 2 is not below 3, so it
        // stays as text.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace platform
