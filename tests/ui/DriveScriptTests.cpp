// Drive scripts: the line grammar (good and bad lines), whole-script checking before anything
// runs, and a run over the headless test driver in virtual time.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/DriveScript.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace platform;
using namespace platform::ui;
using Kind = DriveCommand::Kind;

namespace {

// One accepted line with the command it has to become. The numbers are compared with exact
// equality, so a row holds the very double that its text parses to, and a command that takes only
// text, or nothing at all, has an empty list.
struct GoodLine {
    const char* line;
    Kind kind;
    std::vector<double> numbers;
    const char* text;
};

// Runs the table of accepted lines, then the lines that are skipped. The rows also fix the edges
// of the grammar: spaces and tabs around a number are dropped, 5e2 reads as 500, a trailing
// carriage return is cut, spaces inside a text argument are kept, and 86400 itself still passes as
// the longest wait.
TEST(DriveScript, ParsesEveryCommand) {
    const GoodLine table[] = {
        {"wait 1.5", Kind::Wait, {1.5}, ""},
        {"  wait\t0  ", Kind::Wait, {0}, ""},
        {"tap 10 20.5", Kind::Tap, {10, 20.5}, ""},
        {"doubletap 512 384", Kind::DoubleTap, {512, 384}, ""},
        {"pan 100 300 700 300 0.25", Kind::Pan, {100, 300, 700, 300, 0.25}, ""},
        {"pan -5 0 5e2 0 1", Kind::Pan, {-5, 0, 500, 0, 1}, ""},
        {"key Space", Kind::Key, {}, "Space"},
        {"tapon Doriva Test Card", Kind::TapOn, {}, "Doriva Test Card"},
        {"key Left Shift", Kind::Key, {}, "Left Shift"},
        {"dump", Kind::Dump, {}, ""},
        {"shot a b.png\r", Kind::Shot, {}, "a b.png"},
        {"key a", Kind::Key, {}, "a"},
        {"key Ctrl+Shift+Left", Kind::Key, {}, "Ctrl+Shift+Left"},
        {"key Ctrl++", Kind::Key, {}, "Ctrl++"},
        {"type Caf\xc3\xa9 news", Kind::Type, {}, "Caf\xc3\xa9 news"},
        {"wait 86400", Kind::Wait, {86400}, ""},
        {"waitfor 2.5 Loopback Red", Kind::WaitFor, {2.5}, "Loopback Red"},
        {"quit", Kind::Quit, {}, ""},
    };
    for (const GoodLine& row : table) {
        SCOPED_TRACE(row.line);
        std::optional<DriveCommand> command;
        std::string error;
        // These two checks end the test instead of going on, because the lines below read through
        // the optional, which must not be empty there.
        ASSERT_TRUE(parseDriveLine(row.line, &command, &error)) << error;
        ASSERT_TRUE(command);
        EXPECT_EQ(command->kind, row.kind);
        EXPECT_EQ(command->numbers, row.numbers);
        EXPECT_EQ(command->text, row.text);
    }
    // A blank line or a comment succeeds without producing a command. The return value says
    // whether the line is valid and the optional says whether there is something to run, so a
    // caller has to look at both.
    for (const char* ignored : {"", "   ", "# a comment", "  # indented comment"}) {
        SCOPED_TRACE(ignored);
        std::optional<DriveCommand> command;
        std::string error;
        EXPECT_TRUE(parseDriveLine(ignored, &command, &error));
        EXPECT_FALSE(command);
    }
}

// A refused line returns false, leaves the optional empty and explains itself in the error text.
// Command names are case sensitive, which is why 'Tap' is as unknown as 'jump'.
TEST(DriveScript, RejectsBadLinesWithAReason) {
    const struct {
        const char* line;
        const char* reason;
    } table[] = {
        {"jump 1 2", "unknown command 'jump'"},
        {"Tap 1 2", "unknown command 'Tap'"},
        {"tap 1", "expected 2 numbers, got 1"},
        {"tap 1 2 3", "expected 2 numbers, got 3"},
        {"tap x 2", "'x' is not a number"},
        {"tap 1 2px", "'2px' is not a number"},
        {"wait", "expected 1 number, got 0"},
        {"wait -1", "cannot be negative"},
        {"wait nan", "'nan' is not a number"},
        {"wait inf", "'inf' is not a number"},
        {"pan 0 0 10 10 -0.5", "cannot be negative"},
        {"pan 0 0 10 10", "expected 5 numbers, got 4"},
        {"key", "missing argument"},
        {"waitfor 5", "expected a duration and a text"},
        {"waitfor soon Red", "expected a duration and a text"},
        {"waitfor -1 Red", "from 0 to 24 hours"},
        {"shot", "missing argument"},
        {"dump now", "takes nothing after it"},
        {"quit 0", "takes nothing after it"},
        // Decimal only, and bounded so that a typo cannot hang a run.
        {"wait 0x10", "'0x10' is not a number"},
        {"wait 1e300", "cannot exceed 24 hours"},
        {"wait 86400.5", "cannot exceed 24 hours"},
        {"wait  +", "'+' is not a number"},
        {"tap 1e7 0", "too far away"},
        // What would only fail once its line ran is caught up front.
        {"key NoSuchKeyName", "unknown key 'NoSuchKeyName'"},
        {"key Ctrl+NoSuchKeyName", "unknown key 'Ctrl+NoSuchKeyName'"},
        {"key Ctrl+", "unknown key 'Ctrl+'"},
        {"shot /nonexistent/dir/x.png", "its folder does not exist"},
        {"shot /etc/hostname/x.png", "its folder does not exist"},
        {"shot /tmp", "is not a file name"},
        // Control bytes come back escaped.
        {"jump\x01\x1b[2J", "unknown command 'jump\\x01\\x1b[2J'"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.line);
        std::optional<DriveCommand> command;
        std::string error;
        EXPECT_FALSE(parseDriveLine(row.line, &command, &error));
        EXPECT_FALSE(command);
        // The reason is looked for as a part of the message, so the words around it may change
        // without touching the table.
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
}

// A refused token is quoted back in the message, so its length has to be bounded. The token here
// is 1,048,576 sevens and an x, and the x is what keeps it from being a number. The whole message
// must stay under 200 characters, and the dots after the sevens show that the cut is marked.
TEST(DriveScript, ReportsCutLongTokens) {
    std::optional<DriveCommand> command;
    std::string error;
    EXPECT_FALSE(parseDriveLine("tap 1 " + std::string(1 << 20, '7') + "x", &command, &error));
    EXPECT_LT(error.size(), 200u) << "a megabyte token is cut";
    EXPECT_NE(error.find("7777..."), std::string::npos) << error;
}

TEST(DriveScript, ABadScriptReportsEveryBadLineAndKeepsNothing) {
    std::istringstream in("wait 1\n\n# fine so far\ntap 1\ndump\nfly\n");
    std::ostringstream err;
    DriveScript script;
    EXPECT_FALSE(script.load(in, "s.drive", err));
    EXPECT_TRUE(script.commands().empty());
    EXPECT_NE(err.str().find("s.drive:4: expected 2 numbers"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("s.drive:6: unknown command 'fly'"), std::string::npos) << err.str();

    // A second stream, so that messages of the first load cannot satisfy this check.
    std::ostringstream missing;
    EXPECT_FALSE(script.loadFile("/nonexistent/dir/script", missing));
    EXPECT_NE(missing.str().find("cannot open"), std::string::npos);
}

// Records the touches that reach it.
class TouchRecorder : public View {
public:
    using View::View;
    // The dump writes this name as the view's class, and the run test searches the dump for it.
    std::string className() const override { return "TouchRecorder"; }
    // Keeps a copy of the touch. A tap adds one entry, a double tap two and a pan one, so the size
    // of this list tells how many commands touched the screen, and an empty list proves that a
    // later tap did not run.
    void touchesBegan(const Touch& t) override { began.push_back(t); }
    void touchesMoved(const Touch& t) override { moved.push_back(t); }
    std::vector<Touch> began;
    std::vector<Touch> moved;
};

// A headless window of 320 by 240 whose root view records touches and covers it completely. The
// driver is the first member, so it is ready before the constructor body uses it and is destroyed
// after the other members.
struct Session {
    TestDriver driver{TestDriverOptions{.windowSize = {320, 240}}};
    std::shared_ptr<TouchRecorder> recorder;
    std::vector<std::string> keys;

    // Builds the root view inside the launch callback, where it is handed to the key window. The
    // blue background is what the screenshot test later looks for.
    Session() {
        driver.launch([this] {
            recorder = std::make_shared<TouchRecorder>(Rect(0, 0, 320, 240));
            recorder->setBackgroundColor(Color::rgba(0, 0, 1));
            Window::keyWindow()->setRootView(recorder);
        });
        Application::shared().setKeyHandler([this](const std::string& name) { keys.push_back(name); });
    }
    // The key handler captures this and appends to keys, while the application object it sits in
    // is shared. It is replaced by an empty one before the members go away.
    ~Session() { Application::shared().setKeyHandler({}); }

    // Loads the text under the name "t", so reports start with "t:" and a line number, then runs
    // it. False means that either step failed, and err tells which line. With the default stop
    // there is no stop request.
    bool run(const std::string& text, std::ostringstream& out, std::ostringstream& err,
             const std::function<bool()>& stop = {}) {
        std::istringstream in(text);
        DriveScript script;
        if (!script.load(in, "t", err)) return false;
        return script.run(driver, out, err, stop);
    }
};

TEST(DriveScript, RunsCommandsInOrderUpToQuit) {
    Session session;
    const std::string shot = (std::filesystem::temp_directory_path() / "drive-script-test.png").string();
    // An image left by an earlier run must not pass for the one this script saves. A file that
    // does not exist is fine here, so the result is ignored.
    std::remove(shot.c_str());
    const double start = session.driver.now();
    std::ostringstream out, err;
    // The tap after quit is there to be skipped: if it ran, there would be a fifth entry in began.
    // Quit is a normal end, so the run still returns true.
    ASSERT_TRUE(session.run("tap 10 20\n"
                            "doubletap 100 100\n"
                            "pan 10 10 110 10 0.5\n"
                            "key Space\n"
                            "wait 2\n"
                            "dump\n"
                            "shot " + shot + "\n"
                            "quit\n"
                            "tap 300 200\n",
                            out, err))
        << err.str();
    EXPECT_EQ(err.str(), "");

    // tap, two taps of the double tap (the second counted as such), the pan; nothing after quit.
    ASSERT_EQ(session.recorder->began.size(), 4u);
    EXPECT_EQ(session.recorder->began[0].locationInWindow.x, 10);
    EXPECT_EQ(session.recorder->began[0].locationInWindow.y, 20);
    // Index 0 is the tap, 1 and 2 are the double tap and 3 is the pan, so this is the second touch
    // of the double tap.
    EXPECT_EQ(session.recorder->began[2].tapCount, 2);
    EXPECT_FALSE(session.recorder->moved.empty());
    // The last move of the pan lands exactly on the end point given in the script.
    EXPECT_EQ(session.recorder->moved.back().locationInWindow.x, 110);
    EXPECT_EQ(session.keys, std::vector<std::string>{"Space"});
    // The wait alone accounts for two virtual seconds. It is a lower bound because the other
    // commands may take time as well.
    EXPECT_GE(session.driver.now() - start, 2.0);

    // One line of JSON holding the tree.
    const std::string dumped = out.str();
    // Needed before the next check: on an empty string find returns npos and size() - 1 wraps
    // round to the same value, so that comparison would pass without any output.
    ASSERT_FALSE(dumped.empty());
    EXPECT_EQ(dumped.find('\n'), dumped.size() - 1);
    EXPECT_NE(dumped.find("\"class\": \"TouchRecorder\""), std::string::npos) << dumped;

    auto image = Image::fromPNGFile(shot);
    ASSERT_TRUE(image);
    // The mask drops the alpha byte and leaves pure blue. The centre is taken from the image's own
    // size, so the check does not depend on how many pixels a point has.
    EXPECT_EQ(image->pixelAt(image->width() / 2, image->height() / 2) & 0xffffff, 0x0000ffu);
    std::remove(shot.c_str());
}

// Two labels show the same text, and the hidden one is added first. A tap on it would land at 25,
// 10, whereas the centre of the visible one is 200 + 100 / 2 = 250 and 100 + 40 / 2 = 120. The
// touch hits the label and is still recorded by the view it lies in.
TEST(DriveScript, TapOnFindsTheVisibleViewShowingTheText) {
    Session session;
    auto hidden = std::make_shared<Label>(Rect(0, 0, 50, 20));
    hidden->setText("Play");
    hidden->setHidden(true);
    auto shown = std::make_shared<Label>(Rect(200, 100, 100, 40));
    shown->setText("Play");
    session.recorder->addSubview(hidden);
    session.recorder->addSubview(shown);
    std::ostringstream out, err;
    ASSERT_TRUE(session.run("tapon Play\n", out, err)) << err.str();
    ASSERT_EQ(session.recorder->began.size(), 1u);
    EXPECT_EQ(session.recorder->began[0].locationInWindow.x, 250);
    EXPECT_EQ(session.recorder->began[0].locationInWindow.y, 120);
}

TEST(DriveScript, WaitForRunsUntilTheTextShows) {
    Session session;
    auto label = std::make_shared<Label>(Rect(200, 100, 100, 40));
    session.recorder->addSubview(label);
    // The label has no text until this block runs in virtual time, one second from now. The block
    // shares ownership of the label.
    platform::dispatchAfter(1.0, [label] { label->setText("Ready"); });
    const double start = session.driver.now();
    std::ostringstream out, err;
    ASSERT_TRUE(session.run("waitfor 5 Ready\ntapon Ready\n", out, err)) << err.str();
    // The limit of 5 seconds is not used up: the wait ends soon after the text appears, and the
    // tolerance leaves room for the interval between two looks.
    EXPECT_NEAR(session.driver.now() - start, 1.0, 0.2) << "no longer than it took";
    EXPECT_EQ(session.recorder->began.size(), 1u);
}

// The first two scripts hold a line that parsing already refuses, so loading ends them before any
// command runs. The last two parse well and fail while running, because no view shows the text.
// Session::run returns false in both cases, and the reported line number counts the comment line
// as well.
TEST(DriveScript, AFailingCommandEndsTheRunWithItsLine) {
    const struct {
        const char* script;
        const char* report;
    } table[] = {
        {"wait 0\nkey NoSuchKeyName\ntap 5 5\n", "t:2: unknown key 'NoSuchKeyName'"},
        {"# shoot\nshot /nonexistent/dir/x.png\ntap 5 5\n", "t:2: cannot save a screenshot"},
        {"tapon Nothing here\n", "t:1: nothing shows 'Nothing here'"},
        {"waitfor 0.5 Nothing here\ntap 5 5\n", "t:1: nothing showed 'Nothing here' within"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.script);
        // A new session for each row, so that the list of touches starts out empty.
        Session session;
        std::ostringstream out, err;
        EXPECT_FALSE(session.run(row.script, out, err));
        EXPECT_NE(err.str().find(row.report), std::string::npos) << err.str();
        EXPECT_TRUE(session.recorder->began.empty());
    }
}

// A stop request is not an error, so the run returns true. Ending within 1.5 of the 60 seconds
// shows that the request is looked at during a wait and not just between commands, and the tap
// that follows is skipped.
TEST(DriveScript, AStopRequestEndsALongWaitEarly) {
    Session session;
    const double start = session.driver.now();
    std::ostringstream out, err;
    // Reads the driver's virtual clock, so the wait itself makes this turn true after one second,
    // without another thread.
    const auto stop = [&] { return session.driver.now() - start >= 1.0; };
    EXPECT_TRUE(session.run("wait 60\ntap 5 5\n", out, err, stop)) << err.str();
    EXPECT_LT(session.driver.now() - start, 1.5);
    EXPECT_TRUE(session.recorder->began.empty());
}

}  // namespace
