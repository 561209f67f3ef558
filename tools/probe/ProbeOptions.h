#pragma once
// Command line of doriva-probe: `doriva-probe [options] PATH_OR_URL`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvplayer/QvMovieFrame.h"

namespace probe {

struct ProbeOptions {
    std::string path;
    bool help = false;
    bool json = false;
    std::optional<double> decodeSeconds;  // seconds of decoder position to advance
    std::optional<float> minDuration;     // seconds per decodeFrames call; default by path kind
    bool batches = false;
    bool md5 = false;
    qvplayer::QvVideoFormat format = qvplayer::QvVideoFormatYUV;
    std::optional<float> seek;  // seconds
    std::optional<int32_t> audio;
    std::optional<int32_t> subtitle;
    double rate = 44100;  // Hz
    uint32_t channels = 2;
    bool noDeinterlace = false;
    std::optional<double> timeout;  // seconds; default by path kind, 0 = never
};

struct ParseResult {
    std::optional<ProbeOptions> options;  // set when the command line is valid
    std::string error;                    // why it is not, otherwise
};

// args excludes the program name.
ParseResult parseOptions(const std::vector<std::string>& args);

std::string usageText(const std::string& program);

// A path is a network path when it has a scheme (text before its first ':') other than "file".
bool isNetworkPath(const std::string& path);

// What the player asks per call: nothing for network inputs, a tenth of a second for files.
float defaultMinDuration(bool network);   // seconds
double defaultTimeout(bool network);      // seconds, 0 = never

}  // namespace probe
