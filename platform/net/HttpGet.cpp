#include "platform/net/HttpGet.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

struct EasyRelease {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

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
    if (body->bytes.empty()) {
        // Room for the announced length at once, not a run of doublings over a large body (for a
        // compressed answer the length announced is that of the compressed bytes: a start).
        curl_off_t announced = -1;
        if (curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<size_t>(announced) <= body->limit) {
            body->bytes.reserve(static_cast<size_t>(announced));
        }
    }
    if (body->bytes.size() + length > body->limit) {
        if (body->keepPrefix) {
            body->bytes.append(data, body->limit - body->bytes.size());
            body->full = true;
        }
        return 0;
    }
    body->bytes.append(data, length);
    return length;
}

// libcurl asks at least once a second, and on every chunk: non-zero aborts the transfer.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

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

}  // namespace

std::optional<std::string> httpGet(const std::string& url, const HttpGetOptions& options) {
    return httpGetWithResult(url, options, false).body;
}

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
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 20L);
    // "": every encoding this libcurl was built to decode.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout * 1000));
    if (!options.keepPrefix) {
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBodySize));
    }
    // Worker threads have no signal handlers of libcurl's to run.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    if (options.cancel) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancel);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, options.cancel);
    }
    if (!options.userAgent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    if (options.cancel && options.cancel->load()) {
        result.error = describeFailure(CURLE_ABORTED_BY_CALLBACK, options.maxBodySize);
        return result;
    }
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

std::optional<std::string> resolveURL(const std::string& base, const std::string& reference) {
    struct UrlRelease {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, UrlRelease> url(curl_url());
    if (!url) return std::nullopt;
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), flags) != CURLUE_OK) return std::nullopt;
    char* text = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string resolved(text);
    curl_free(text);
    return resolved;
}

std::string percentEncode(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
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

std::string percentDecode(const std::string& text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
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
