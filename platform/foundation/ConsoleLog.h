#pragma once
// Console diagnostics: one line per call, written to standard error.
// Any thread may call consoleLog; lines are never interleaved.

#include <functional>
#include <string>

namespace platform {

// printf-style; a trailing newline is added when the text has none.
void consoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (nullptr restores standard error). Tests use it to read the
// log; the sink is called under the log's lock, so it must not log itself.
using ConsoleLogSink = std::function<void(const std::string& line)>;
void setConsoleLogSink(ConsoleLogSink sink);

}  // namespace platform
