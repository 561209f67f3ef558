#pragma once
// A test-driver script: plain text, one command a line, run over a TestDriver so that a shell
// script or a test can drive the application the way a user would and read back what it shows.
//
//   wait SECONDS              let the application run (SECONDS >= 0)
//   waitfor SECONDS TEXT      let it run until a visible view shows TEXT; fails after SECONDS
//   tap X Y                   one tap at a window point
//   tapon TEXT                one tap on the topmost visible view showing TEXT
//   doubletap X Y             two taps
//   pan X1 Y1 X2 Y2 SECONDS   a straight drag taking SECONDS (>= 0)
//   key NAME                  press and release a key by SDL key name ("Space", "Left Shift"),
//                             modifiers held as prefixes ("Ctrl+A", "Shift+Left", "Ctrl+Shift+Z")
//   type TEXT                 type the text (UTF-8) as on a keyboard
//   dump                      the view tree as JSON, one line on the output
//   shot FILE.png             a screenshot of the window as PNG
//   quit                      end the script here
//
// Numbers are plain decimals; durations are at most 24 hours. Blank lines and lines starting
// with '#' are ignored; words are separated by blanks. A whole
// script is read and checked before anything runs, so that a mistake at the end does not leave
// a half-run session behind: every bad line is reported as "NAME:LINE: why" (unknown key names
// and screenshot folders that are missing or not writable included).
//
// Main thread only, like the driver.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class TestDriver;

struct DriveCommand {
    enum class Kind { Wait, WaitFor, Tap, TapOn, DoubleTap, Pan, Key, Type, Dump, Shot, Quit };
    Kind kind = Kind::Quit;
    // wait, waitfor: seconds; tap, doubletap: x y; pan: x1 y1 x2 y2 seconds (points, seconds)
    std::vector<double> numbers;
    std::string text;  // key: the key name; tapon, type, waitfor: the text; shot: the file
    int line = 0;      // 1-based line of the script
};

// One line: true with a command, or true with nothing for a blank or comment line; false with
// the reason in *error for a bad line.
bool parseDriveLine(const std::string& line, std::optional<DriveCommand>* command, std::string* error);

class DriveScript {
public:
    // Reads a whole script; false when a line is bad (each reported on err, no commands kept).
    // `name` prefixes the reports.
    bool load(std::istream& in, const std::string& name, std::ostream& err);
    // A file, or standard input for "-".
    bool loadFile(const std::string& path, std::ostream& err);

    const std::vector<DriveCommand>& commands() const { return _commands; }

    // Runs the commands in order until the end or `quit`. A command that fails (an unknown key,
    // a screenshot that cannot be written) is reported with its line on err and ends the run:
    // false. `stopRequested`, when given, is asked between commands and during waits: once it
    // says true the run ends early, successfully (the application has gone away by itself).
    bool run(TestDriver& driver, std::ostream& out, std::ostream& err,
             const std::function<bool()>& stopRequested = {}) const;

private:
    std::string _name;
    std::vector<DriveCommand> _commands;
};

}  // namespace platform::ui
