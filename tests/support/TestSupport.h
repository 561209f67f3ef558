#pragma once
// Helpers shared by the test suites.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace doriva::test {

// Where the generated media fixtures live (made by fixtures/make-fixtures.sh).
std::string fixturePath(const std::string& name);

// Captures console log lines for the lifetime of the object.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Lines that start with the prefix.
    std::vector<std::string> startingWith(const std::string& prefix) const;

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
};

}  // namespace doriva::test
