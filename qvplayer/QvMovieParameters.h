#pragma once
// What a player is made with: its parameters, the buffer limits they lead to, and the time
// text its bar shows.

#include <map>
#include <string>
#include <variant>

namespace qvplayer {

// Creation parameters. Each key's value is its own name.
extern const std::string QvMovieParameterMinBufferedDuration;   // number, seconds
extern const std::string QvMovieParameterMaxBufferedDuration;   // number, seconds
extern const std::string QvMovieParameterDisableDeinterlacing;  // number, read as a boolean
// Live streams are kept in a timeshift ring under this folder (string; none: no timeshift), for
// at most this many minutes (number; 30 by default).
extern const std::string QvMovieParameterTimeshiftFolder;
extern const std::string QvMovieParameterTimeshiftMinutes;
// A parameter value: a number (double or bool) takes effect, a string is ignored.
using QvMovieParameterValue = std::variant<double, bool, std::string>;
using QvMovieParameters = std::map<std::string, QvMovieParameterValue>;

// The buffer limits in seconds for a stream: below `min` more frames are asked for (and the
// player waits in the buffering state when it runs dry); decoding stops at `max`.
struct QvMovieBufferLimits {
    float min = 0;
    float max = 0;
};
QvMovieBufferLimits bufferLimits(bool isNetwork, bool validVideo, const QvMovieParameters& parameters);

// "-1:02:05"-style text of a time; `remaining` adds the leading minus.
std::string formatTimeInterval(float seconds, bool remaining);

}  // namespace qvplayer
