#pragma once
// One blocking HTTP GET: the body of the answer, or nothing.
//
// The request carries no headers of the caller's own. Redirects are followed, but only to
// http and https; the status and the headers of the answer are not looked at, so an error
// page's body comes back like any other. A request that fails (no network, refused,
// timed out, a scheme other than http or https, a body over the size limit) gives no body.
//
// Any thread; blocks the calling thread for the whole exchange.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct HttpGetOptions {
    double timeout = 60;                        // seconds for the whole exchange
    size_t maxBodySize = 16 * 1024 * 1024;      // bytes; a longer body is refused while it arrives
    // Instead of refusing a longer body, give its first maxBodySize bytes (a look at what a URL
    // holds, even an endless stream).
    bool keepPrefix = false;
    // When set, the exchange is given up (no body) soon after it turns true.
    const std::atomic<bool>* cancel = nullptr;
};

std::optional<std::string> httpGet(const std::string& url, const HttpGetOptions& options = {});

// `reference` resolved against the http or https URL `base` (RFC 3986): a reference with a
// scheme of its own comes back as it is; nothing when either cannot be read as a URL.
std::optional<std::string> resolveURL(const std::string& base, const std::string& reference);

// The text percent-encoded for a URL's query (RFC 3986 unreserved characters stay).
std::string percentEncode(const std::string& text);
// %XX sequences turned back into bytes; anything else stays.
std::string percentDecode(const std::string& text);

}  // namespace platform
