#pragma once
// One blocking HTTP GET: the body of the answer, or nothing.
//
// The request carries no headers of the caller's own beyond an Accept-Encoding of every
// encoding libcurl can undo (gzip, deflate, br, zstd), so a large playlist travels compressed;
// the body comes back decoded. Redirects are followed, but only to http and https; the status
// and the other headers of the answer are not looked at, so an error page's body comes back
// like any other. A request that fails (no network, refused, timed out, a scheme other than
// http or https, a body over the size limit, a body that does not decode) gives no body.
//
// Any thread; blocks the calling thread for the whole exchange.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace platform {

struct HttpGetOptions {
    double timeout = 60;                        // seconds for the whole exchange
    // Bytes of the decoded body: a longer one is refused while it arrives, so a small compressed
    // answer that expands without end is never held whole. A length announced over the limit
    // is refused at once.
    size_t maxBodySize = 16 * 1024 * 1024;
    // Instead of refusing a longer body, give its first maxBodySize bytes (a look at what a URL
    // holds, even an endless stream).
    bool keepPrefix = false;
    // When set, the exchange is given up (no body) soon after it turns true.
    const std::atomic<bool>* cancel = nullptr;
    // The User-Agent header; empty: none.
    std::string userAgent;
};

std::optional<std::string> httpGet(const std::string& url, const HttpGetOptions& options = {});

// The same exchange, telling why it failed. With `refuseErrorStatus`, an answer with an HTTP
// error status (400 and up) is a failure too, its body dropped.
struct HttpGetResult {
    std::optional<std::string> body;
    long status = 0;    // the HTTP status of the last answer; 0 when none came
    std::string error;  // a sentence for the user when there is no body
};
HttpGetResult httpGetWithResult(const std::string& url, const HttpGetOptions& options = {},
                                bool refuseErrorStatus = true);

// The same exchange with the body handed to `consumer` piece by piece as it arrives, never
// held whole (a programme guide of a gigabyte). Only the body of a successful answer (status
// below 400) reaches the consumer; the consumer returns false to stop the exchange. The
// request may carry validators of an earlier answer; a 304 Not Modified then comes back as
// `notModified`, with no body.
struct HttpConditions {
    std::string ifNoneMatch;      // an ETag
    std::string ifModifiedSince;  // a Last-Modified date, as the server wrote it
};
struct HttpStreamResult {
    bool ok = false;            // the whole body reached the consumer (or it was not modified)
    bool notModified = false;
    long status = 0;
    std::string error;          // a sentence for the user when not ok
    std::string etag;           // of the answer, when it gave one
    std::string lastModified;   // of the answer, when it gave one
};
// In streaming, `options.timeout` bounds the whole exchange and an answer that stalls for
// `stallSeconds` is given up. `beforeBody`, when set, hears the answer's status and validators
// once, just before its first byte reaches the consumer.
struct HttpAnswerHead {
    long status = 0;
    std::string etag;
    std::string lastModified;
};
HttpStreamResult httpGetStreaming(const std::string& url, const HttpGetOptions& options,
                                  const HttpConditions& conditions,
                                  const std::function<bool(const char* data, size_t size)>& consumer,
                                  double stallSeconds = 60,
                                  const std::function<void(const HttpAnswerHead&)>& beforeBody = {});

// `reference` resolved against the http or https URL `base` (RFC 3986): a reference with a
// scheme of its own comes back as it is; nothing when either cannot be read as a URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// The text percent-encoded for a URL's query (RFC 3986 unreserved characters stay).
std::string percentEncode(const std::string& text);
// %XX sequences turned back into bytes; anything else stays.
std::string percentDecode(const std::string& text);

}  // namespace platform
