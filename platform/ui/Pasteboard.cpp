/*
 * Passes text to and from SDL's clipboard, checking before each call that the video subsystem is
 * running.
 */
#include "platform/ui/Pasteboard.h"

#include <SDL2/SDL.h>

namespace platform::ui {

Pasteboard& Pasteboard::general() {
    static Pasteboard pasteboard;
    return pasteboard;
}

bool Pasteboard::setString(const std::string& text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    // SDL answers 0 on success.
    return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string Pasteboard::string() const {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::string();
    char* text = SDL_GetClipboardText();
    if (!text) return std::string();
    // SDL allocated the text, so it is copied and then released with SDL_free.
    std::string result(text);
    SDL_free(text);
    return result;
}

bool Pasteboard::hasStrings() const { return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_HasClipboardText() == SDL_TRUE; }

}  // namespace platform::ui
