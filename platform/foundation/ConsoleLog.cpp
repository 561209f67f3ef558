#include "platform/foundation/ConsoleLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/foundation/CredentialRedaction.h"

namespace platform {
namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

ConsoleLogSink& logSink() {
    static ConsoleLogSink sink;
    return sink;
}

}  // namespace

void consoleLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        line.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    // No password reaches the log, whoever wrote the line; most lines pass the quick look.
    if (mayHoldCredentials(line)) line = redactCredentials(line);

    std::lock_guard<std::mutex> lock(logMutex());
    if (logSink()) {
        logSink()(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

void setConsoleLogSink(ConsoleLogSink sink) {
    std::lock_guard<std::mutex> lock(logMutex());
    logSink() = std::move(sink);
}

}  // namespace platform
