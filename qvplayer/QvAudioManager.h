#pragma once
// The audio output: one shared instance per process, the player's only path to the
// loudspeaker.
//
// Threads: activation, deactivation, play, pause and setOutputBlock run on the main thread;
// samplingRate and numOutputChannels are also read by decoding threads; the output block
// runs on the output's real-time render thread. Every property reads and writes whole.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qvplayer {

// Called once per render request while playing: must write exactly
// numFrames x numChannels interleaved float samples (full scale +-1.0) into data.
// What it leaves unwritten is stale; silence is written as zeros by the block.
using QvAudioOutputBlock = std::function<void(float* data, uint32_t numFrames, uint32_t numChannels)>;

class QvAudioManager {
public:
    virtual ~QvAudioManager() = default;

    // The shared instance, made on the first call (exactly once, whatever the thread).
    static std::shared_ptr<QvAudioManager> audioManager();

    virtual bool activateAudioSession() = 0;
    virtual void deactivateAudioSession() = 0;
    virtual bool play() = 0;
    virtual void pause() = 0;

    virtual uint32_t numOutputChannels() const = 0;
    virtual double samplingRate() const = 0;  // Hz
    // Seconds from the output block's return until the first frame it wrote is heard; the
    // player matches its pictures to the sound as heard. Any thread.
    virtual double outputLatency() const = 0;
    virtual uint32_t numBytesPerSample() const = 0;
    virtual float outputVolume() const = 0;
    virtual bool playing() const = 0;
    virtual std::string audioRoute() const = 0;

    virtual QvAudioOutputBlock outputBlock() const = 0;
    // Installs a copy of the block; an empty block removes it. Any state, any time.
    virtual void setOutputBlock(QvAudioOutputBlock block) = 0;
};

}  // namespace qvplayer
