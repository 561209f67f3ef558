/*
 * Maps a requested name to a real file under a folder, reads a Range header into a span of bytes,
 * and words the matching response headers. resolveInside first refuses bad names by their text and
 * only then asks the file system, where links are followed. parseByteRange yields one of three
 * kinds, and contentRange turns the partial and unsatisfiable ones into a header value. Nothing is
 * kept between calls except the constant table of types.
 */
#include "tools/channels/FileServing.h"

#include <algorithm>
#include <filesystem>
#include <map>

namespace channels {
namespace fs = std::filesystem;
namespace {

std::optional<uint64_t> parseDigits(const std::string& text) {
    // At most 19 digits are taken because the largest such number, 9999999999999999999, still fits
    // in 64 bits, so the loop below cannot overflow. Signs and blanks are refused as well.
    if (text.empty() || text.size() > 19) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

std::optional<std::string> resolveInside(const std::string& folder, const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    for (const auto& part : fs::path(name)) {
        if (part.empty() || part == "." || part == "..") return std::nullopt;
    }
    // Walking a path merges repeated slashes, so "a//b" shows no empty component in the loop above
    // and has to be caught in the text.
    if (name.back() == '/' || name.find("//") != std::string::npos) return std::nullopt;
    std::error_code error;
    // Both paths are made canonical, so that links in the folder's own path do not make its files
    // look foreign. canonical fails for a path that does not exist, which gives the same empty
    // answer.
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::nullopt;
    const fs::path file = fs::canonical(root / name, error);
    if (error) return std::nullopt;
    // Inside the folder after every link is followed: the folder's path is a prefix, component-wise.
    const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // Comparing components and not characters keeps /srv/media2/x out of /srv/media. A file path
    // that ends together with the root is the folder itself and is refused too.
    if (rootEnd != root.end() || fileAt == file.end()) return std::nullopt;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file.string();
}

ByteRange parseByteRange(const std::optional<std::string>& header, uint64_t size) {
    ByteRange whole;
    if (!header) return whole;
    const std::string value = trim(*header);
    if (!value.starts_with("bytes=")) return whole;  // another unit: ignored
    const std::string spec = trim(value.substr(6));
    if (spec.find(',') != std::string::npos) return whole;  // several ranges: the whole file instead
    ByteRange unsatisfiable{ByteRange::Kind::Unsatisfiable};
    const auto dash = spec.find('-');
    if (dash == std::string::npos) return unsatisfiable;
    const std::string firstText = trim(spec.substr(0, dash));
    const std::string lastText = trim(spec.substr(dash + 1));
    if (firstText.empty()) {  // the last N bytes
        const auto suffix = parseDigits(lastText);
        if (!suffix || *suffix == 0 || size == 0) return unsatisfiable;
        // For 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole file, 0
        // to 999, still as a partial answer.
        return {ByteRange::Kind::Partial, *suffix >= size ? 0 : size - *suffix, size - 1};
    }
    const auto first = parseDigits(firstText);
    // An empty file always stops here, since any start is at or past 0; that keeps size - 1 below
    // from wrapping around.
    if (!first || *first >= size) return unsatisfiable;
    uint64_t last = size - 1;
    if (!lastText.empty()) {
        const auto end = parseDigits(lastText);
        if (!end || *end < *first) return unsatisfiable;
        // For 1000 bytes, "bytes=900-5000" becomes 900 to 999, a length of 100.
        last = std::min(*end, size - 1);
    }
    return {ByteRange::Kind::Partial, *first, last};
}

std::string contentRange(const ByteRange& range, uint64_t size) {
    if (range.kind == ByteRange::Kind::Partial) {
        return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
    }
    // Whole would get this form too, so the kind must be checked before a header is made from it.
    return "bytes */" + std::to_string(size);
}

std::string contentTypeFor(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {".m3u8", "application/vnd.apple.mpegurl"},
        {".ts", "video/mp2t"},
        {".mkv", "video/x-matroska"},
        {".png", "image/png"},
        {".json", "application/json"},
        {".html", "text/html; charset=utf-8"},
    };
    // Only the last extension counts, and its case must match the table.
    const auto found = types.find(fs::path(path).extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

}  // namespace channels
