// Interface files: a screen built from JSON with outlets and actions bound by name, the table's
// owner connections, and the mistakes a file can make.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/ConsoleLog.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowRoot.h"

using namespace platform;
using namespace platform::ui;

namespace {

// The outlet and action names must match those AboutScreen registers, and the tests repeat the
// frames, the title and the number of subviews, so a change here has to be made there too.
const char* const kAboutFile = R"({"view": {"class": "View", "backgroundColor": [1, 1, 1],
  "subviews": [
    {"class": "ImageView", "frame": [110, 20, 100, 100], "image": "logo", "contentMode": "aspectFit",
     "outlet": "imvAppLogo"},
    {"class": "Label", "frame": [20, 130, 280, 30], "text": "Doriva TV", "textAlignment": "center", "bold": true},
    {"class": "Button", "frame": [20, 180, 280, 44], "title": "Share", "titleColor": [0, 0, 1],
     "outlet": "btnShare", "action": "shareApp:"},
    {"class": "TableView", "frame": [0, 240, 320, 200], "style": "grouped", "autoresizingMask": 55,
     "separatorStyle": "none", "outlet": "table", "dataSource": "owner", "delegate": "owner"}
  ]}})";

// A screen with three outlets and one action, and a table it feeds.
class AboutScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    // Registers the names in the constructor, because the view is built later, on first request,
    // and looks them up then. An outlet is registered together with its member, which fixes the
    // class of view it accepts.
    explicit AboutScreen(std::string nib) : ViewController(std::move(nib)) {
        registerOutlet("imvAppLogo", imvAppLogo);
        registerOutlet("btnShare", btnShare);
        registerOutlet("table", table);
        registerAction("shareApp:", [this](Control&) { ++shared; });
    }
    int numberOfRowsInSection(TableView&, int) override { return 1; }
    // Blank cells are enough: the tests check the connection to the table and the row count, not
    // what a row shows.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) override {
        return std::make_shared<TableViewCell>();
    }

    std::shared_ptr<ImageView> imvAppLogo;
    std::shared_ptr<Button> btnShare;
    std::shared_ptr<TableView> table;
    int shared = 0;
};

// Gives each test its own resource root with one image and one interface file. The same folder
// serves both kinds of lookup, so a file written there can be loaded by its bare name.
class InterfaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read before anything can stop SetUp, so TearDown has the real roots to restore.
        _previousRoots = Image::resourceRoots();
        char pattern[] = "/tmp/doriva-interface-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        Image::setResourceRoots({_dir});
        // A new image surface is fully transparent; the tests need only a valid PNG that can be
        // found as "logo".
        cairo_surface_t* logo = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        cairo_surface_write_to_png(logo, (_dir + "/logo.png").c_str());
        cairo_surface_destroy(logo);
        write("AboutController", kAboutFile);
    }
    void TearDown() override {
        // Takes the screen off the window while the driver still exists; the driver is a member
        // and is destroyed after TearDown.
        setRootViewController(_driver.window(), nullptr);
        Image::setResourceRoots(_previousRoots);
        std::filesystem::remove_all(_dir);
    }
    // Takes the name without its extension, as the screens do. The stream is a temporary, so the
    // file is complete when this returns.
    void write(const std::string& name, const std::string& text) { std::ofstream(_dir + "/" + name + ".json") << text; }

    // The width of 320 matches the layout in the file, where the table spans 0 to 320.
    TestDriver _driver{TestDriverOptions{.windowSize = {320, 480}}};
    std::vector<std::string> _previousRoots;
    std::string _dir;
};

TEST_F(InterfaceFileTest, TheScreenIsBuiltWithItsOutletsAndActionsBound) {
    auto screen = std::make_shared<AboutScreen>("AboutController");
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_EQ(screen->btnShare, nullptr) << "nothing is built before the view is asked for";
    // Showing the screen asks for its view, which loads the file and fills the outlets.
    setRootViewController(_driver.window(), screen);
    _driver.step();

    ASSERT_NE(screen->imvAppLogo, nullptr);
    ASSERT_NE(screen->btnShare, nullptr);
    ASSERT_NE(screen->table, nullptr);
    // The file gives the root no frame, so this size can only come from the window.
    EXPECT_EQ(screen->view()->frame(), Rect(0, 0, 320, 480)) << "the root follows the window";
    EXPECT_EQ(screen->view()->subviews().size(), 4u);
    EXPECT_EQ(screen->imvAppLogo->image()->resourceName(), "logo");
    EXPECT_EQ(screen->imvAppLogo->contentMode(), ContentMode::AspectFit);
    EXPECT_EQ(screen->btnShare->frame(), Rect(20, 180, 280, 44));
    EXPECT_EQ(screen->btnShare->currentTitle(), "Share");
    EXPECT_EQ(screen->table->style(), TableViewStyle::Grouped);
    EXPECT_EQ(screen->table->autoresizingMask(), 55u);
    EXPECT_EQ(screen->table->separatorStyle(), TableViewCellSeparatorStyle::None);
    // The screen has several base classes, so its address is converted to the interface type
    // before the two pointers are compared.
    EXPECT_EQ(screen->table->dataSource().get(), static_cast<TableViewDataSource*>(screen.get()));
    EXPECT_EQ(screen->table->tableDelegate().get(), static_cast<TableViewDelegate*>(screen.get()));
    // The answer comes from the screen through the table, which shows that the "owner" connection
    // is used and not just stored.
    EXPECT_EQ(screen->table->numberOfRowsInSection(0), 1);

    // Inside the Share button, which covers x 20 to 300 and y 180 to 224.
    _driver.tap(Point{160, 200});
    EXPECT_EQ(screen->shared, 1);
}

TEST_F(InterfaceFileTest, MistakesFailTheLoadWithAMessage) {
    // Used only for its registered names: the JSON is passed straight to loadInterface, so no file
    // is read and the screen's own view is never requested.
    auto owner = std::make_shared<AboutScreen>("");
    // Each message is a fragment that must appear somewhere in the error, so the wording around it
    // can change. In "outlet of another class" the name is registered, but for a Button, so a
    // Label cannot be bound to it.
    const struct {
        const char* name;
        std::string json;
        const char* message;
    } cases[] = {
        {"malformed", R"({"view": {"class": "View",)", "parse"},
        {"no view", R"({"screen": {}})", "no \"view\""},
        {"unknown class", R"({"view": {"class": "WebView"}})", "unknown class"},
        {"unknown outlet", R"({"view": {"class": "Button", "outlet": "btnMissing"}})", "no outlet \"btnMissing\""},
        {"outlet of another class", R"({"view": {"class": "Label", "outlet": "btnShare"}})", "no outlet \"btnShare\" for a Label"},
        {"unknown action", R"({"view": {"class": "Button", "action": "browseSite:"}})", "no action \"browseSite:\""},
        {"bad frame", R"({"view": {"class": "View", "frame": [0, 0, 10]}})", "\"frame\""},
        {"bad data source", R"({"view": {"class": "TableView", "dataSource": "file"}})", "can only be \"owner\""},
        {"wrong type", R"({"view": {"class": "Label", "text": 12}})", "\"text\" is not a string"},
        {"missing image", R"({"view": {"class": "ImageView", "image": "nothing"}})", "no image resource \"nothing\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new string for each case, so a message left by the previous one cannot satisfy the
        // check.
        std::string error;
        EXPECT_EQ(loadInterface(c.json, owner.get(), &error), nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::string error;
    // The outlet exists on AboutScreen, so the null owner is the one thing that makes this load
    // fail.
    EXPECT_EQ(loadInterface(R"({"view": {"class": "Button", "outlet": "btnShare"}})", nullptr, &error), nullptr);
    EXPECT_NE(error.find("no owner"), std::string::npos) << error;
}

TEST_F(InterfaceFileTest, AScreenWhoseFileFailsGetsAPlainViewAndTheReasonIsLogged) {
    write("Broken", R"({"view": {"class": "Button", "outlet": "btnMissing"}})");
    std::vector<std::string> lines;
    setConsoleLogSink([&](const std::string& line) { lines.push_back(line); });
    // "Broken" exists but names an outlet the screen lacks, while "Absent" has no file at all;
    // both must end the same way.
    for (const char* nib : {"Broken", "Absent"}) {
        SCOPED_TRACE(nib);
        lines.clear();
        auto screen = std::make_shared<AboutScreen>(nib);
        // This call triggers the load. A failure still yields a view, so callers never have to
        // handle null here.
        ASSERT_NE(screen->view(), nullptr);
        EXPECT_TRUE(screen->view()->subviews().empty());
        EXPECT_EQ(screen->btnShare, nullptr);
        // The view has been asked for twice by now, so a single line also shows that a failed load
        // is not repeated.
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(lines[0].rfind(std::string("interface file ") + nib + ": ", 0), 0u) << lines[0];
    }
    setConsoleLogSink(nullptr);
}

}  // namespace
