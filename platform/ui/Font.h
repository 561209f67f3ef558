#pragma once
// The system font at a size: what labels, buttons and alerts draw their text with. Sizes are
// in points, the same unit as view frames (a 12-point font's em is 12 points tall). The family
// is a fontconfig pattern, "Sans" by default, so any script falls back to an installed font.
//
// Plain value, any thread; setSystemFontFamily belongs to the main thread, before drawing.

#include <string>

namespace platform::ui {

enum class FontWeight { Regular, Bold };

struct Font {
    double pointSize = 17;
    FontWeight weight = FontWeight::Regular;

    static Font systemFont(double size) { return Font{size, FontWeight::Regular}; }
    static Font boldSystemFont(double size) { return Font{size, FontWeight::Bold}; }

    // The family every system font uses.
    static const std::string& systemFontFamily();
    static void setSystemFontFamily(std::string family);

    bool operator==(const Font&) const = default;
};

}  // namespace platform::ui
