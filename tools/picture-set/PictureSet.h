#pragma once
// The shared half of the picture tools: each tool describes its pictures in points and this
// draws every one with Cairo at scales 1 and 2, written as <name>.png and <name>@2x.png into the
// folder given on the command line.

#include <cairo.h>

#include <span>

namespace pictures {

using DrawFn = void (*)(cairo_t*);

struct Picture {
    const char* file;  // without ".png"
    int points;        // square side
    DrawFn draw;
};

// The tool's main: usage error 2, failure 1, success 0.
int writePictureSet(int argc, char** argv, std::span<const Picture> pictures);

}  // namespace pictures
