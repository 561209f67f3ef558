// Text measuring (wrapping, line limits, tail truncation) and labels drawn into a Cairo
// surface. No window needed.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Label.h"

using namespace platform::ui;

namespace {

// Has no line breaks of its own, so every extra line in these tests comes from wrapping. It must
// stay wider than 300 points at size 12, which the first test checks.
const std::string kLong = "A channel name far too long to fit on one short line of a narrow table";

// Measures one unconstrained line, with a capital and a descender, so expected heights follow the
// installed font instead of a fixed number.
double lineHeight(double fontSize) { return Label::measureText("Xg", fontSize, Size{}, 1).height; }

TEST(TextMeasure, LayoutWithinConstraints) {
    const double line = lineHeight(12);
    // Checks the font first: the line counts expected below hold only for ordinary metrics, and a
    // failure here points to the font and not to the layout.
    ASSERT_GT(line, 10);
    ASSERT_LT(line, 20);
    const double natural = Label::measureText(kLong, 12, Size{}, 1).width;
    ASSERT_GT(natural, 300);

    struct Case {
        const char* name;
        Size constraint;
        // The limit passed to the layout; 0 means no limit.
        int lines;
        // -1 where the exact count depends on the font and only a lower bound is checked.
        int expectedLines;
        bool truncated;
    };
    // Text counts as truncated when either the line limit or the height cuts it. With no line
    // limit and a height of 3 * line, exactly three lines remain.
    const Case cases[] = {
        {"unconstrained stays on one line", Size{}, 1, 1, false},
        {"one line in a narrow width is cut", Size{100, 0}, 1, 1, true},
        {"two lines in a narrow width are cut", Size{100, 0}, 2, 2, true},
        {"unlimited lines wrap without cutting", Size{100, 0}, 0, -1, false},
        {"unlimited lines are cut by the height", Size{100, 3 * line}, 0, 3, true},
        {"a wide box fits the text", Size{1000, 100}, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextMetrics metrics = layoutText(kLong, Font::systemFont(12), c.constraint, c.lines);
        EXPECT_EQ(metrics.truncated, c.truncated);
        if (c.expectedLines > 0) {
            EXPECT_EQ(metrics.lineCount, c.expectedLines);
            // Allows one point of rounding per line.
            EXPECT_NEAR(metrics.size.height, c.expectedLines * line, c.expectedLines);
        } else {
            EXPECT_GE(metrics.lineCount, 4);  // 300+ points of text in 100-point lines
            EXPECT_GE(metrics.size.height, 4 * line - 4);
        }
        // A zero side of the constraint means unbounded, so there is nothing to compare it with.
        if (c.constraint.width > 0) {
            EXPECT_LE(metrics.size.width, c.constraint.width);
        }
        if (c.constraint.height > 0) {
            EXPECT_LE(metrics.size.height, c.constraint.height);
        }
        // In a box with room to spare the result is the text's own width rounded up to a whole
        // point, not the width of the box.
        if (c.constraint.width >= 1000) {
            EXPECT_EQ(metrics.size.width, std::ceil(natural));
        }
    }
}

TEST(TextMeasure, ParagraphsObeyTheLineLimit) {
    // "first" alone fits into 200 points, so the cut comes from the line limit meeting a line
    // break and not from the width.
    const TextMetrics one = layoutText("first\nsecond\nthird", Font::systemFont(14), Size{200, 0}, 1);
    EXPECT_EQ(one.lineCount, 1);
    EXPECT_TRUE(one.truncated);
    // "first…" is wider than "first": the mark was added at the paragraph cut.
    EXPECT_GT(one.size.width, Label::measureText("first", 14, Size{}, 1).width);

    const TextMetrics all = layoutText("first\nsecond\nthird", Font::systemFont(14), Size{200, 0}, 0);
    EXPECT_EQ(all.lineCount, 3);
    EXPECT_FALSE(all.truncated);
}

// Empty text has no height either, not even one line. The invalid string is split into two
// literals because c and d are hex digits and would otherwise be read as part of the escape before
// them.
TEST(TextMeasure, EmptyAndOddText) {
    EXPECT_EQ(Label::measureText("", 12, Size{100, 100}, 0), (Size{0, 0}));
    // Invalid UTF-8 is replaced, not dropped or crashed on.
    const Size odd = Label::measureText(std::string("ab\xff\xfe" "cd"), 12, Size{}, 1);
    // Only visible replacements for the two bad bytes can make the text wider than "abcd".
    EXPECT_GT(odd.width, Label::measureText("abcd", 12, Size{}, 1).width);
    // A bold font is wider than the regular one.
    EXPECT_GT(measureText("Doriva TV", Font::boldSystemFont(17), Size{}, 1).width,
              measureText("Doriva TV", Font::systemFont(17), Size{}, 1).width);
}

TEST(LabelView, SizeThatFitsFollowsNumberOfLines) {
    Label label(Rect(0, 0, 100, 20));
    label.setFontSize(16);
    label.setText(kLong);
    // Taken before the limit is changed, so it measures the label's default of one line.
    const Size oneLine = label.sizeThatFits(Size{100, 0});
    label.setNumberOfLines(0);
    const Size unlimited = label.sizeThatFits(Size{100, 0});
    EXPECT_LE(unlimited.width, 100);
    EXPECT_GT(unlimited.height, 3 * oneLine.height);

    label.sizeToFit();
    // The size matches an unconstrained fit, so the old width of 100 does not limit it; the origin
    // stays where it was.
    EXPECT_EQ(label.frame().size, label.sizeThatFits(Size{}));
    EXPECT_EQ(label.frame().origin, (Point{0, 0}));
}

TEST(LabelView, ChangesMarkForRedraw) {
    Label label(Rect(0, 0, 100, 20));
    // Each value must differ from what the label holds at that point, or the first call would
    // rightly leave it unmarked.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"text", [&] { label.setText("changed"); }},
        {"font size", [&] { label.setFontSize(30); }},
        {"colour", [&] { label.setTextColor(Color::whiteColor()); }},
        {"alignment", [&] { label.setTextAlignment(TextAlignment::Right); }},
        {"lines", [&] { label.setNumberOfLines(3); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Clears the mark left by construction or by the previous change, so that the next check
        // sees this change only.
        label.clearNeedsDisplay();
        change();
        EXPECT_TRUE(label.needsDisplay());
        label.clearNeedsDisplay();
        change();  // the same value again draws nothing new
        EXPECT_FALSE(label.needsDisplay());
    }
    EXPECT_EQ(label.dumpText(), "changed");
    EXPECT_EQ(label.className(), "Label");
    EXPECT_FALSE(label.isUserInteractionEnabled());
}

// White text drawn on black into a surface of the label's size.
struct Ink {
    int width;
    int height;
    std::vector<uint8_t> bright;  // one per pixel: 1 where the text left light
    // Pixels are stored row by row. There is no range check, so x and y must lie inside the
    // surface.
    bool at(int x, int y) const { return bright[static_cast<size_t>(y * width + x)] != 0; }
    // The end column is excluded, so (200, 300) covers the last third of a 300 wide label without
    // reading past it.
    bool anyInColumns(int x0, int x1) const {
        for (int y = 0; y < height; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y)) return true;
        return false;
    }
    bool anyInRows(int y0, int y1) const {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y)) return true;
        return false;
    }
};

// Draws the label without a window and reduces the result to one flag per pixel. It expects white
// text: only one colour channel is looked at.
Ink render(Label& label) {
    const int width = static_cast<int>(label.bounds().width());
    const int height = static_cast<int>(label.bounds().height());
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_paint(cairo);
    label.draw(cairo);
    cairo_destroy(cairo);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing has
    // reached memory.
    cairo_surface_flush(surface);
    Ink ink{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // The stride is in bytes and may exceed width * 4, so each row is located by it before the
        // data is read as 32-bit pixels.
        const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
        // The low byte is blue, which for white on black equals the other channels. Above 0x80
        // means more than about half bright, so faint antialiased edges do not count as ink.
        for (int x = 0; x < width; ++x) ink.bright[static_cast<size_t>(y * width + x)] = (row[x] & 0xFF) > 0x80;
    }
    // The pixel data belongs to the surface, so this must follow the copying loop.
    cairo_surface_destroy(surface);
    return ink;
}

TEST(LabelView, DrawsCentredVerticallyAndAlignedHorizontally) {
    struct Case {
        TextAlignment alignment;
        bool leftInk;
        bool rightInk;
    };
    // The flags are for the outer thirds of a 300 wide label. The short text fits into one third,
    // so left and right alignment each ink one side and centring inks neither.
    const Case cases[] = {
        {TextAlignment::Left, true, false},
        {TextAlignment::Right, false, true},
        {TextAlignment::Center, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        Label label(Rect(0, 0, 300, 60));
        label.setFontSize(12);
        label.setTextColor(Color::whiteColor());
        label.setTextAlignment(c.alignment);
        label.setText("00:00:00");
        const Ink ink = render(label);
        // The label is 60 high, so centred text lies around row 30.
        EXPECT_TRUE(ink.anyInRows(25, 35));    // the middle rows carry the text
        EXPECT_FALSE(ink.anyInRows(0, 15));    // centred: nothing near the top
        EXPECT_FALSE(ink.anyInRows(45, 60));   // nor near the bottom
        EXPECT_EQ(ink.anyInColumns(0, 100), c.leftInk);
        EXPECT_EQ(ink.anyInColumns(200, 300), c.rightInk);
        // Two empty outer thirds would also be true of a blank label, so the middle must be seen
        // to hold the text.
        if (c.alignment == TextAlignment::Center) {
            EXPECT_TRUE(ink.anyInColumns(120, 180));
        }
    }
}

TEST(LabelView, TruncatedTextStaysInsideTheLabel) {
    Label label(Rect(0, 0, 80, 20));
    label.setFontSize(12);
    label.setTextColor(Color::whiteColor());
    label.setText(kLong);
    const Ink ink = render(label);
    EXPECT_TRUE(ink.anyInColumns(0, 20));
    EXPECT_TRUE(ink.anyInColumns(60, 80));  // the "…" at the end
    const Rect text = label.textRectForBounds(label.bounds(), 1);
    EXPECT_LE(text.width(), 80);
    // Half the label's height of 20, with half a point allowed for rounding.
    EXPECT_NEAR(text.midY(), 10, 0.5);
}

}  // namespace
