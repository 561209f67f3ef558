/*
 * Joins fixture names to the fixture directory, and collects console log lines through a sink
 * whose writes and reads share one mutex, so a test can look while other threads log.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>

#include "platform/foundation/ConsoleLog.h"

namespace doriva::test {

std::string fixturePath(const std::string& name) { return std::string(DORIVA_FIXTURE_DIR) + "/" + name; }

ConsoleCapture::ConsoleCapture() {
    platform::setConsoleLogSink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back(line);
    });
}

// The sink holds a bare `this`, so it has to be taken out before the members go.
ConsoleCapture::~ConsoleCapture() { platform::setConsoleLogSink(nullptr); }

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lines;
}

bool ConsoleCapture::contains(const std::string& line) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
}

std::vector<std::string> ConsoleCapture::startingWith(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> found;
    for (const auto& line : _lines) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

}  // namespace doriva::test
