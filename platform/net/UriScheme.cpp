#include "platform/net/UriScheme.h"

#include <glib.h>

#include <memory>

namespace platform {
namespace {

struct GFreeRelease {
    void operator()(void* memory) const { g_free(memory); }
};
using GlibText = std::unique_ptr<char, GFreeRelease>;

// GLib reads C strings: a text with a NUL inside would be read short.
bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::string> uriScheme(std::string_view text) {
    // GLib reads a C string up to the colon; hand it no more than that.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string head(text.substr(0, colon + 1));
    const char* scheme = g_uri_peek_scheme(head.c_str());
    if (!scheme) return std::nullopt;
    return std::string(scheme);
}

bool isWebUri(std::string_view text) {
    const auto scheme = uriScheme(text);
    if ((scheme != "http" && scheme != "https") || holdsNul(text)) return false;
    const std::string uri(text);
    char* host = nullptr;
    // Relaxed: a stray blank or a bad escape in the path is the server's business, not a reason
    // to call the address something other than a web one.
    const bool split = g_uri_split_network(uri.c_str(), GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED),
                                           nullptr, &host, nullptr, nullptr);
    const GlibText owned(host);
    return split && host && *host;
}

std::optional<std::string> localPathFromUri(const std::string& uri) {
    if (holdsNul(uri)) return std::nullopt;
    char* host = nullptr;
    const GlibText path(g_filename_from_uri(uri.c_str(), &host, nullptr));
    const GlibText ownedHost(host);
    if (!path) return std::nullopt;
    if (host && *host && g_ascii_strcasecmp(host, "localhost") != 0) return std::nullopt;
    return std::string(path.get());
}

}  // namespace platform
