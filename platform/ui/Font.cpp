/*
 * Keeps the process-wide font family name in a function-local static, built on first use, so even
 * early callers find it set.
 */
#include "platform/ui/Font.h"

namespace platform::ui {

namespace {

std::string& family() {
    static std::string name = "Sans";
    return name;
}

}  // namespace

const std::string& Font::systemFontFamily() { return family(); }

void Font::setSystemFontFamily(std::string name) { family() = std::move(name); }

}  // namespace platform::ui
