#pragma once
// The process-wide sound output level, 0..1: what the volume view's slider sets and what the
// audio backend applies to the samples it sends to the device (the application's own gain; the
// system mixer is left alone). It starts at 1.0, unity gain, so a stream plays as loud as it
// was mastered. Listeners hear of every change on the main thread.
//
// Threads: level() and set() from any thread (the level is atomic); addListener and
// removeListener on the main thread only.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

namespace platform {

class OutputLevel {
public:
    using Listener = std::function<void(float level)>;
    using Token = uint64_t;  // 0 is never a listener

    static OutputLevel& shared();

    float level() const { return _level.load(); }
    // Clamps to 0..1 (not-a-number counts as 0). Listeners run at once when called on the
    // main thread, else from the main queue; nothing runs when the level stays the same.
    void set(float level);
    // The last level above 0 that was set (1.0 before any): where unmuting returns to.
    float audibleLevel() const { return _audibleLevel.load(); }

    Token addListener(Listener listener);
    void removeListener(Token token);

    OutputLevel(const OutputLevel&) = delete;
    OutputLevel& operator=(const OutputLevel&) = delete;

private:
    OutputLevel() = default;
    void notify();

    std::atomic<float> _level{1.0f};
    std::atomic<float> _audibleLevel{1.0f};
    // --- main thread only
    std::map<Token, Listener> _listeners;
    Token _nextToken = 1;
};

}  // namespace platform
