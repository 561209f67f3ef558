#include "qvplayer/QvFFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/CredentialRedaction.h"

namespace qvplayer {
namespace {

constexpr size_t kLineSize = 1024;  // bytes; FFmpeg's own line buffer

// --- protected by prefixMutex()
// Whether the next line starts with "[name @ 0x...] ", as FFmpeg's default callback keeps it:
// a message not ending in a newline is continued by the next one.
int printPrefix = 1;

std::mutex& prefixMutex() {
    static std::mutex mutex;
    return mutex;
}

// As FFmpeg's default callback makes a line printable: control characters other than
// \b \t \n \v \f \r become '?'.
void sanitize(std::string& line) {
    for (char& c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x08 || (u > 0x0D && u < 0x20)) c = '?';
    }
}

void logLine(void* avcl, int level, const char* format, va_list args) {
    // The level without the colour tint FFmpeg may add in its upper bits.
    const int plainLevel = level >= 0 ? (level & 0xff) : level;
    if (plainLevel > av_log_get_level()) return;

    va_list forDefault;
    va_copy(forDefault, args);
    std::string line;
    {
        std::lock_guard<std::mutex> lock(prefixMutex());
        const int prefixBefore = printPrefix;
        std::vector<char> buffer(kLineSize);
        va_list measure;
        va_copy(measure, args);
        const int length = av_log_format_line2(avcl, plainLevel, format, measure, buffer.data(),
                                               static_cast<int>(buffer.size()), &printPrefix);
        va_end(measure);
        // A password must not be cut in half by the line's end and escape the mask.
        if (length >= static_cast<int>(buffer.size())) {
            printPrefix = prefixBefore;
            buffer.resize(static_cast<size_t>(length) + 1);
            va_copy(measure, args);
            av_log_format_line2(avcl, plainLevel, format, measure, buffer.data(), static_cast<int>(buffer.size()),
                                &printPrefix);
            va_end(measure);
        }
        if (length > 0) line.assign(buffer.data(), std::min(static_cast<size_t>(length), buffer.size() - 1));
    }

    std::string masked;
    if (platform::mayHoldCredentials(line)) masked = platform::redactCredentials(line);
    if (masked.empty() || masked == line) {
        av_log_default_callback(avcl, level, format, forDefault);
    } else {
        // Plain, without the terminal colours: rare lines, and only their secrecy matters.
        sanitize(masked);
        std::fputs(masked.c_str(), stderr);
    }
    va_end(forDefault);
}

}  // namespace

void installFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&logLine); });
}

}  // namespace qvplayer
