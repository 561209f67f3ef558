#pragma once
// Makes the channel media into the cache folder with the ffmpeg tool, once: a medium is
// remade only when its recipe changed or a file of it is missing. Several services sharing
// one cache take turns (a lock file), and a medium appears whole or not at all (it is made in
// a temporary folder and renamed into place). Called from one thread at a time.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/channels/MediaRecipes.h"

namespace channels {

// $XDG_CACHE_HOME/doriva-tv/channels, or ~/.cache/doriva-tv/channels.
std::string defaultCacheFolder();

// Runs the ffmpeg tool `program` (found on PATH when it has no slash) with `arguments` in
// `folder`, its output and errors appended to the file `log`; nothing, or why it failed (with
// the log's last lines). Any thread.
std::optional<std::string> runFfmpeg(const std::string& program, const std::vector<std::string>& arguments,
                                     const std::string& folder, const std::string& log);

class MediaCache {
public:
    using Progress = std::function<void(const std::string& line)>;

    // `ffmpeg` is the program run for the steps, found on PATH when it has no slash.
    explicit MediaCache(std::string root, std::string ffmpeg = "ffmpeg");

    const std::string& root() const { return _root; }
    // Where the medium's files are once made.
    std::string folder(MediaSize size, const MediaRecipe& recipe) const;

    // Makes what is missing or out of date. Nothing, or why it failed, naming the medium
    // and the step. `progress` hears one line per medium that is made.
    std::optional<std::string> prepare(const MediaSet& set, const Progress& progress) const;

    // True when the medium is there and made from this recipe.
    bool isCurrent(MediaSize size, const MediaRecipe& recipe) const;

private:
    std::optional<std::string> make(MediaSize size, const MediaRecipe& recipe) const;
    // Nothing, or why the step failed.
    std::optional<std::string> runStep(const std::string& folder, const RecipeStep& step, const std::string& log) const;

    std::string _root;
    std::string _ffmpeg;
};

}  // namespace channels
