#pragma once
// The shared audio manager: owns the audio session and one output unit of an AudioBackend,
// learns the hardware's rate, channel count and sample width, and while playing lets the
// unit's render thread pull sound through the output block, converting the block's floats to
// the unit's format (16-bit integers or floats).
//
// Threads: as QvAudioManager.h. The session listeners arrive on the main thread. The render
// path (renderCallback, renderFrames and the block) runs on the unit's render thread; it
// allocates nothing, takes no lock and does no I/O. It assumes one render thread at a time.
//
// Conversion: for a 16-bit unit the block's samples are scaled by 32767, clamped to +-32767
// (samples beyond +-1.0 play at full scale instead of wrapping) and truncated toward zero; for
// a float unit they are copied. Other widths get silence. A request larger than the scratch
// buffer is served in parts, calling the block once per part.
//
// Block lifetime: the installed block sits behind an atomic pointer that the render thread
// reads once per request, between two steps of a render counter (odd while a request runs).
// A block replaced or removed on the main thread is kept until the counter shows that no
// request that could have taken it is still running, and is then destroyed on the main thread
// (by a later setOutputBlock, pause, deactivation or the manager's destruction), never on the
// render thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "qvplayer/QvAudioManager.h"

namespace qvplayer {

// Reports a failed platform call on standard error as "Error: <operation> (<code>)", the code
// as four characters in single quotes when all four are printable, else in decimal. Returns
// whether the status is a failure (non-zero). Any thread but the render thread.
bool checkError(platform::OSStatus error, const char* operation);

// The callbacks given to the backend; clientData and refCon are the manager.
void sessionPropertyListener(void* clientData, platform::AudioSessionPropertyID property, uint32_t dataSize,
                             const void* data);
void sessionInterruptionListener(void* clientData, uint32_t interruptionState);
platform::OSStatus renderCallback(void* refCon, platform::AudioUnitRenderActionFlags* ioActionFlags,
                                  const platform::AudioTimeStamp* timeStamp, uint32_t busNumber,
                                  uint32_t numberFrames, platform::AudioBufferList* ioData);

class QvAudioManagerImpl final : public QvAudioManager {
public:
    using BackendFactory = std::function<std::shared_ptr<platform::AudioBackend>()>;

    // Chooses the backend of the shared instance; the default gives an SdlAudioBackend.
    // Effective only before the first audioManager() call; returns false (and changes
    // nothing) afterwards. Any thread.
    static bool setBackendFactory(BackendFactory factory);

    // Scratch buffer size in floats: 4096 stereo frames. Larger requests are served in parts.
    static constexpr uint32_t kScratchSamples = 8192;

    explicit QvAudioManagerImpl(std::shared_ptr<platform::AudioBackend> backend);
    // Disposes of the unit and removes the listeners so that nothing calls into a freed
    // manager; leaves the session as it is. The shared instance is never destroyed.
    ~QvAudioManagerImpl() override;
    QvAudioManagerImpl(const QvAudioManagerImpl&) = delete;
    QvAudioManagerImpl& operator=(const QvAudioManagerImpl&) = delete;

    bool activateAudioSession() override;
    void deactivateAudioSession() override;
    bool play() override;
    void pause() override;

    uint32_t numOutputChannels() const override { return _numOutputChannels.load(); }
    double samplingRate() const override { return _samplingRate.load(); }
    double outputLatency() const override { return _outputLatency.load(); }
    uint32_t numBytesPerSample() const override { return _numBytesPerSample.load(); }
    float outputVolume() const override { return _outputVolume.load(); }
    bool playing() const override { return _playing.load(); }
    std::string audioRoute() const override;

    QvAudioOutputBlock outputBlock() const override;
    void setOutputBlock(QvAudioOutputBlock block) override;

    bool playAfterSessionEndInterruption() const { return _playAfterSessionEndInterruption.load(); }
    void setPlayAfterSessionEndInterruption(bool value) { _playAfterSessionEndInterruption = value; }

    const std::shared_ptr<platform::AudioBackend>& backend() const { return _backend; }

private:
    friend class QvAudioManager;  // audioManager() makes the shared instance with makeBackend()
    friend void sessionPropertyListener(void* clientData, platform::AudioSessionPropertyID property,
                                        uint32_t dataSize, const void* data);
    friend void sessionInterruptionListener(void* clientData, uint32_t interruptionState);
    friend platform::OSStatus renderCallback(void* refCon, platform::AudioUnitRenderActionFlags* ioActionFlags,
                                             const platform::AudioTimeStamp* timeStamp, uint32_t busNumber,
                                             uint32_t numberFrames, platform::AudioBufferList* ioData);

    // The shared instance's backend; after this, setBackendFactory has no effect.
    static std::shared_ptr<platform::AudioBackend> makeBackend();

    bool setupAudio();
    bool checkSessionProperties();
    bool checkAudioRoute();
    // Reads the output latency; a session that does not tell it counts as none.
    void checkOutputLatency();
    // Always false: the unit is told the request succeeded.
    bool renderFrames(uint32_t numFrames, platform::AudioBufferList* ioData);
    // One part of a request, at most kScratchSamples samples, laid out from frame `offset`.
    void renderPart(const QvAudioOutputBlock& block, uint32_t offset, uint32_t numFrames, uint32_t numChannels,
                    uint32_t bytesPerSample, platform::AudioBufferList* ioData);
    void setOutputVolume(float volume) { _outputVolume = volume; }
    // Destroys the retired blocks that no running render request can hold any more. Main
    // thread, without _blockMutex.
    void releaseRetiredBlocks();

    const std::shared_ptr<platform::AudioBackend> _backend;

    // --- main thread only
    bool _initialized = false;
    bool _activated = false;
    // --- the render thread's while the unit runs
    const std::unique_ptr<float[]> _outData;
    // --- main thread only
    platform::AudioUnit _audioUnit = nullptr;
    platform::AudioStreamBasicDescription _outputFormat{};

    // --- atomic
    std::atomic<bool> _playAfterSessionEndInterruption{false};
    std::atomic<bool> _playing{false};
    std::atomic<uint32_t> _numBytesPerSample{0};
    std::atomic<float> _outputVolume{0.5f};

    mutable std::mutex _routeMutex;
    std::string _audioRoute;  // --- protected by _routeMutex

    // --- atomic
    std::atomic<uint32_t> _numOutputChannels{0};

    // The output block. _renderBlock is what the render thread reads; _renderEpoch counts
    // render requests' entries and exits (odd while one runs).
    std::atomic<const QvAudioOutputBlock*> _renderBlock{nullptr};
    std::atomic<uint64_t> _renderEpoch{0};
    struct RetiredBlock {
        std::unique_ptr<const QvAudioOutputBlock> block;
        uint64_t epoch;  // _renderEpoch right after it was unpublished
    };
    mutable std::mutex _blockMutex;
    // --- protected by _blockMutex (never taken by the render thread)
    std::unique_ptr<const QvAudioOutputBlock> _outputBlock;
    std::vector<RetiredBlock> _retiredBlocks;

    // --- atomic
    std::atomic<double> _samplingRate{0};  // Hz
    std::atomic<double> _outputLatency{0};  // seconds
};

}  // namespace qvplayer
