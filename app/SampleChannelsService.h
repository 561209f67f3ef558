#pragma once
// "Try Sample Channels": the sample channel service (doriva-channels, installed beside
// doriva-tv) started in the background on this machine's loopback address, as ./doriva run
// does, and stopped when the application ends. Its first start makes its media, which takes
// about a minute; once its channel list answers, `ready` runs on the main thread.
//
// The program is looked for beside doriva-tv (an installed package, or tools/channels in a
// build tree), then on the PATH. Its output goes to doriva-channels.log in the cache folder.
//
// Main thread only.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace app {

class SampleChannelsService {
public:
    static constexpr double kMaxStartSeconds = 15 * 60;  // the first start makes the media

    // `endpoint`: the channel list it serves (the build's endpoint on loopback).
    explicit SampleChannelsService(std::string endpoint);
    // Stops the service when this started it.
    ~SampleChannelsService();

    // Starts it unless it answers already; false with the reason when it cannot start.
    // `ready` gets true once the list answers, false when the service ended first or took
    // longer than kMaxStartSeconds.
    bool start(std::function<void(bool ready)> ready, std::string* error);
    bool isRunning() const { return _pid > 0 && !*_exited; }

    static std::optional<std::string> findProgram();

private:
    std::string _endpoint;
    pid_t _pid = -1;
    // Set by the watcher once it has reaped the service (it ended by itself): its pid is no
    // longer ours to signal.
    std::shared_ptr<std::atomic<bool>> _exited = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> _cancel = std::make_shared<std::atomic<bool>>(false);
    // Whether the watcher still waits for the service's answer.
    std::shared_ptr<std::atomic<bool>> _watching = std::make_shared<std::atomic<bool>>(false);
    std::thread _watcher;
};

}  // namespace app
