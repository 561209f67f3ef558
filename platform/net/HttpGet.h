#pragma once
// One blocking HTTP GET: the body of the answer, or nothing.
//
// The request carries no headers of the caller's own. Redirects are followed, but only to
// http and https; the status and the headers of the answer are not looked at, so an error
// page's body comes back like any other. A request that fails (no network, refused,
// timed out, a scheme other than http or https, a body over the size limit) gives no body.
//
// Any thread; blocks the calling thread for the whole exchange.

#include <cstddef>
#include <optional>
#include <string>

namespace platform {

struct HttpGetOptions {
    double timeout = 60;                        // seconds for the whole exchange
    size_t maxBodySize = 16 * 1024 * 1024;      // bytes; a longer body is refused while it arrives
};

std::optional<std::string> httpGet(const std::string& url, const HttpGetOptions& options = {});

// The text percent-encoded for a URL's query (RFC 3986 unreserved characters stay).
std::string percentEncode(const std::string& text);

}  // namespace platform
