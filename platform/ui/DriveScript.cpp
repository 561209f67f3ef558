/*
 * Turns script text into checked commands and plays them on a TestDriver. Each line is split into
 * a name and the rest; a grammar table tells which argument shape to parse, and ranges are checked
 * afterwards. Loading keeps the commands only if every line passed. Running relies on that: it
 * indexes the numbers without testing how many there are, so a command kind and its number count
 * must stay in step between the table and the run loop.
 */
#include "platform/ui/DriveScript.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <cmath>
#include <sstream>

#include "platform/foundation/CommandLine.h"
#include "platform/ui/TestDriver.h"

namespace platform::ui {
namespace {

// A wait is cut into slices this long so that the stop request is heard promptly.
constexpr double kWaitSlice = 0.05;  // seconds
// Bounds that keep a mistyped number from hanging a run or flinging a touch to nowhere.
constexpr double kLongestDuration = 24 * 60 * 60;  // seconds
// Compared with the magnitude of each coordinate separately, so -1e6 still passes.
constexpr double kFarthestPoint = 1e6;             // points from the window's origin
// Tokens echoed in reports are cut to this many bytes.
constexpr size_t kShownTokenBytes = 60;

using Kind = DriveCommand::Kind;
using platform::parseNumber;

// What each command takes after its name.
enum class Arguments { None, Numbers, Text, DurationAndText };
// numberCount is enforced only for Arguments::Numbers; the waitfor branch reads its single
// duration itself. The usage text is quoted in error messages.
struct Grammar {
    Kind kind;
    Arguments arguments;
    size_t numberCount;
    const char* usage;
};

// Built on the first call and shared afterwards. Lookup is exact, so "Tap" is an unknown command.
// A new entry also needs a case in DriveScript::run.
const std::map<std::string, Grammar>& grammar() {
    static const std::map<std::string, Grammar> table = {
        {"wait", {Kind::Wait, Arguments::Numbers, 1, "wait SECONDS"}},
        {"waitfor", {Kind::WaitFor, Arguments::DurationAndText, 1, "waitfor SECONDS TEXT"}},
        {"tap", {Kind::Tap, Arguments::Numbers, 2, "tap X Y"}},
        {"tapon", {Kind::TapOn, Arguments::Text, 0, "tapon TEXT"}},
        {"doubletap", {Kind::DoubleTap, Arguments::Numbers, 2, "doubletap X Y"}},
        {"pan", {Kind::Pan, Arguments::Numbers, 5, "pan X1 Y1 X2 Y2 SECONDS"}},
        {"key", {Kind::Key, Arguments::Text, 0, "key NAME"}},
        {"type", {Kind::Type, Arguments::Text, 0, "type TEXT"}},
        {"dump", {Kind::Dump, Arguments::None, 0, "dump"}},
        {"shot", {Kind::Shot, Arguments::Text, 0, "shot FILE.png"}},
        {"quit", {Kind::Quit, Arguments::None, 0, "quit"}},
    };
    return table;
}

// Counting the carriage return as blank lets lines with CRLF endings parse like any others, since
// std::getline removes only the line feed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}


// A token of the script as it goes into a report: control bytes escaped, long tokens cut, so that
// a broken or hostile script cannot garble the terminal or flood the log.
std::string shown(const std::string& token) {
    std::string out;
    // The limit counts bytes read, not characters written: 60 tabs come out as 240 characters,
    // each one as \x09.
    for (size_t i = 0; i < token.size() && i < kShownTokenBytes; ++i) {
        // Where plain char is signed, the bytes of non-ASCII UTF-8 are negative and would pass the
        // test below 0x20; the cast keeps them out of the escaping.
        const auto c = static_cast<unsigned char>(token[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (token.size() > kShownTokenBytes) out += "...";
    return out;
}

// Only the name part of the parsed key press is looked up, as a scancode name first and then as a
// key name. Either match is enough.
bool isKeyName(const std::string& text) {
    const std::string name = parseKeyPress(text).name;
    // Scancode names need no keyboard state; single characters are their own key.
    return SDL_GetScancodeFromName(name.c_str()) != SDL_SCANCODE_UNKNOWN ||
           SDL_GetKeyFromName(name.c_str()) != SDLK_UNKNOWN;
}

// Why a screenshot could not be written to `path`, checked before the script runs.
std::optional<std::string> screenshotPathProblem(const std::string& path) {
    namespace fs = std::filesystem;
    // With an error code the filesystem queries return false instead of throwing, so a path that
    // cannot be examined ends up as a reported reason rather than an exception.
    std::error_code error;
    const fs::path file(path);
    if (!file.has_filename() || fs::is_directory(file, error)) return "is not a file name";
    // A bare "out.png" has an empty parent path, which is not a directory, so the current folder
    // stands in for it.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) return "its folder does not exist";
    if (access(folder.c_str(), W_OK) != 0) return "its folder is not writable";
    return std::nullopt;
}

// The last number of wait and pan is a duration.
bool lastIsDuration(Kind kind) { return kind == Kind::Wait || kind == Kind::Pan; }

}  // namespace

// *command is emptied first and filled only as the last step, so a caller never receives a partly
// parsed command. *error is written only when the answer is false.
bool parseDriveLine(const std::string& line, std::optional<DriveCommand>* command, std::string* error) {
    command->reset();
    const std::string text = trim(line);
    if (text.empty() || text[0] == '#') return true;

    // Without a blank the search stops at the end: "dump" gives nameEnd 4, and substr at the
    // text's size is valid and yields an empty rest.
    const size_t nameEnd = std::find_if(text.begin(), text.end(), isBlank) - text.begin();
    const std::string name = text.substr(0, nameEnd);
    const std::string rest = trim(text.substr(nameEnd));
    const auto found = grammar().find(name);
    if (found == grammar().end()) {
        *error = "unknown command '" + shown(name) + "'";
        return false;
    }
    const Grammar& g = found->second;
    DriveCommand parsed;
    parsed.kind = g.kind;
    switch (g.arguments) {
        case Arguments::None:
            if (!rest.empty()) {
                *error = "'" + name + "' takes nothing after it (" + g.usage + ")";
                return false;
            }
            break;
        case Arguments::Text:
            // Key names and paths may hold blanks: the rest of the line is the argument.
            if (rest.empty()) {
                *error = std::string("missing argument (") + g.usage + ")";
                return false;
            }
            parsed.text = rest;
            // Checked while parsing so that a misspelt key is reported before any command has run.
            if (g.kind == Kind::Key && !isKeyName(rest)) {
                *error = "unknown key '" + shown(rest) + "'";
                return false;
            }
            if (g.kind == Kind::Shot) {
                if (const auto problem = screenshotPathProblem(rest)) {
                    *error = "cannot save a screenshot to '" + shown(rest) + "': " + *problem;
                    return false;
                }
            }
            break;
        case Arguments::Numbers: {
            std::istringstream words(rest);
            std::string word;
            // Words are converted one at a time, so the report can quote the one that failed. "tap
            // 10 20" leaves numbers as 10, 20.
            while (words >> word) {
                const auto value = parseNumber(word);
                if (!value) {
                    *error = "'" + shown(word) + "' is not a number (" + g.usage + ")";
                    return false;
                }
                parsed.numbers.push_back(*value);
            }
            // This must come before the checks below, which call back() and so need at least one
            // number for wait and pan. It also guarantees the indexes that run uses.
            if (parsed.numbers.size() != g.numberCount) {
                *error = "expected " + std::to_string(g.numberCount) + (g.numberCount == 1 ? " number" : " numbers") +
                         ", got " + std::to_string(parsed.numbers.size()) + " (" + g.usage + ")";
                return false;
            }
            // The trailing duration is not a coordinate: pan has 5 numbers and 4 are checked as
            // points, tap has 2 of 2, and wait has 1 and none.
            const size_t points = parsed.numbers.size() - (lastIsDuration(g.kind) ? 1 : 0);
            for (size_t i = 0; i < points; ++i) {
                if (std::abs(parsed.numbers[i]) > kFarthestPoint) {
                    *error = std::string("a point is too far away (") + g.usage + ")";
                    return false;
                }
            }
            if (lastIsDuration(g.kind) && parsed.numbers.back() < 0) {
                *error = std::string("a duration cannot be negative (") + g.usage + ")";
                return false;
            }
            if (lastIsDuration(g.kind) && parsed.numbers.back() > kLongestDuration) {
                *error = std::string("a duration cannot exceed 24 hours (") + g.usage + ")";
                return false;
            }
            break;
        }
        case Arguments::DurationAndText: {
            // For "waitfor 5 Now Playing" the rest is "5 Now Playing": wordEnd is 1, the duration
            // 5 and the text "Now Playing", inner blanks kept. With nothing after the name the
            // text is empty, which is enough to reject the line.
            const size_t wordEnd = std::find_if(rest.begin(), rest.end(), isBlank) - rest.begin();
            const auto seconds = parseNumber(rest.substr(0, wordEnd));
            parsed.text = trim(rest.substr(wordEnd));
            if (!seconds || parsed.text.empty()) {
                *error = std::string("expected a duration and a text (") + g.usage + ")";
                return false;
            }
            if (*seconds < 0 || *seconds > kLongestDuration) {
                *error = std::string("a duration is from 0 to 24 hours (") + g.usage + ")";
                return false;
            }
            parsed.numbers.push_back(*seconds);
            break;
        }
    }
    *command = std::move(parsed);
    return true;
}

// Reading goes on after a bad line, so one pass reports all of them. The old commands are dropped
// at the start, so a failed load also leaves nothing of an earlier script to run.
bool DriveScript::load(std::istream& in, const std::string& name, std::ostream& err) {
    _name = name;
    _commands.clear();
    // Collected apart from _commands and moved over only when the whole script is good.
    std::vector<DriveCommand> commands;
    bool good = true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::optional<DriveCommand> command;
        std::string error;
        if (!parseDriveLine(line, &command, &error)) {
            err << name << ":" << number << ": " << error << "\n";
            good = false;
            continue;
        }
        if (command) {
            // The parser sees a single line and cannot know its number; run needs it for its
            // reports. Blank and comment lines are counted too.
            command->line = number;
            commands.push_back(std::move(*command));
        }
    }
    // The loop ends in the same way at the end of the input and on a read error; bad() tells them
    // apart, so a script cut short by an error is not accepted.
    if (in.bad()) {
        err << name << ": cannot read the script\n";
        good = false;
    }
    if (good) _commands = std::move(commands);
    return good;
}

bool DriveScript::loadFile(const std::string& path, std::ostream& err) {
    if (path == "-") return load(std::cin, "stdin", err);
    std::ifstream file(path);
    if (!file) {
        err << path << ": cannot open the script\n";
        // load is not reached on this path, so the earlier commands have to be dropped here.
        _commands.clear();
        return false;
    }
    return load(file, path, err);
}

bool DriveScript::run(TestDriver& driver, std::ostream& out, std::ostream& err,
                      const std::function<bool()>& stopRequested) const {
    // An empty std::function tests as false, so without a callback the run is never stopped early.
    const auto stopped = [&] { return stopRequested && stopRequested(); };
    const auto fail = [&](const DriveCommand& command, const std::string& why) {
        err << _name << ":" << command.line << ": " << why << "\n";
        return false;
    };
    for (const DriveCommand& command : _commands) {
        if (stopped()) return true;
        const auto& n = command.numbers;
        switch (command.kind) {
            case Kind::Wait: {
                // Against a deadline: with the real clock each step takes time of its own.
                const double deadline = driver.now() + n[0];
                // The body runs at least once, so "wait 0" still advances the driver by a zero
                // step. If the clock moves exactly by each step, 0.12 seconds become slices of
                // 0.05, 0.05 and 0.02. A stop request only leaves this loop; the check before the
                // next command ends the run.
                do {
                    driver.advance(std::min(deadline - driver.now(), kWaitSlice));
                } while (driver.now() < deadline && !stopped());
                break;
            }
            case Kind::WaitFor: {
                const double deadline = driver.now() + n[0];
                // The text is looked for before the deadline is tested, so "waitfor 0" succeeds
                // when it is already showing, and text that appears during the last slice still
                // counts.
                while (!driver.showsText(command.text)) {
                    if (stopped()) return true;
                    if (driver.now() >= deadline) {
                        return fail(command, "nothing showed '" + shown(command.text) + "' within " +
                                                 shown(std::to_string(n[0])) + " s");
                    }
                    driver.advance(std::min(deadline - driver.now(), kWaitSlice));
                }
                break;
            }
            case Kind::Tap:
                driver.tap({n[0], n[1]});
                break;
            case Kind::TapOn:
                if (!driver.tapText(command.text)) return fail(command, "nothing shows '" + shown(command.text) + "'");
                break;
            case Kind::DoubleTap:
                driver.doubleTap({n[0], n[1]});
                break;
            case Kind::Pan:
                driver.pan({n[0], n[1]}, {n[2], n[3]}, n[4]);
                break;
            case Kind::Key:
                // Loading checked the name, but the driver can still refuse it, and that ends the
                // run.
                if (!driver.key(command.text)) return fail(command, "unknown key '" + shown(command.text) + "'");
                break;
            case Kind::Type:
                driver.type(command.text);
                break;
            case Kind::Dump: {
                // Trailing line feeds are removed so that exactly one follows the tree. The flush
                // lets a program reading through a pipe get the dump while the script is still
                // running.
                std::string tree = driver.dumpTree();
                while (!tree.empty() && tree.back() == '\n') tree.pop_back();
                out << tree << "\n" << std::flush;
                break;
            }
            case Kind::Shot:
                // The folder was checked at load time, but it may have changed since, or writing
                // itself may fail.
                if (!driver.saveScreenshot(command.text)) {
                    return fail(command, "cannot save a screenshot to '" + shown(command.text) + "'");
                }
                break;
            case Kind::Quit:
                // Later commands are skipped, though they had to parse for the script to load.
                return true;
        }
    }
    return true;
}

}  // namespace platform::ui
