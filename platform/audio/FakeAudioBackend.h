#pragma once
// An audio backend without a device, for tests and tools: scripted hardware values and
// failures, a render pump that calls the render callback with buffer lists of chosen shapes,
// and injected interruptions and property changes. It plays nothing.
//
// Threads: the AudioBackend operations, scripting and injection on the main thread (the test's
// thread); render() from any one thread at a time. Injected notifications call the listeners
// synchronously on the calling thread, with no lock held.

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioBackendSupport.h"

namespace platform {

class FakeAudioBackend final : public AudioBackend {
public:
    enum class Operation {
        SessionInitialize,
        SessionSetProperty,
        SessionGetProperty,
        SessionAddPropertyListener,
        SessionRemovePropertyListener,
        SessionSetActive,
        ComponentInstanceNew,
        ComponentInstanceDispose,
        UnitGetProperty,
        UnitSetProperty,
        UnitInitialize,
        UnitUninitialize,
        OutputUnitStart,
        OutputUnitStop,
    };
    static constexpr uint32_t kAnyProperty = 0;

    // 44100 Hz, 2 channels of 32-bit floats, route "Speaker", volume 0.5.
    FakeAudioBackend();
    ~FakeAudioBackend() override;

    // --- scripting
    // The session's hardware rate and channel count, and the stream format of units created
    // from now on (bytesPerSample 2: 16-bit integers, 4: floats; any other width is kept as is).
    void setHardwareFormat(double samplingRate, uint32_t channels, uint32_t bytesPerSample = 4);
    void setOutputVolume(float volume);
    // The output latency the session reports, seconds (0 at first).
    void setOutputLatency(float seconds);
    void setRoute(std::string route);
    // Every later call of the operation (for property operations: of that property, or of any
    // property with kAnyProperty) fails with the status and changes nothing; 0 lifts it.
    void setStatus(Operation operation, OSStatus status, uint32_t property = kAnyProperty);
    // Whether audioComponentFindNext finds the output unit (it does at first).
    void setComponentAvailable(bool available);

    // --- inspection
    int calls(Operation operation) const;
    int totalCalls() const;
    bool sessionInitialized() const;
    bool sessionActive() const;
    std::optional<uint32_t> category() const;
    std::optional<float> preferredBufferDuration() const;  // seconds
    int listenerCount(AudioSessionPropertyID property) const;
    int liveUnits() const;
    bool unitRunning() const;  // some unit is started
    // The stream format of the newest live unit.
    std::optional<AudioStreamBasicDescription> unitStreamFormat() const;

    // --- injection
    void interrupt(uint32_t interruptionState);
    void changeProperty(AudioSessionPropertyID property, uint32_t dataSize, const void* data);
    void changeOutputVolume(float volume);          // sets it, then notifies with its 4 bytes
    void changeRoute(std::string route);            // sets it, then notifies a route change

    // --- render pump
    // Calls the render callback of the newest live unit that has one, started or not (the
    // manager's own silence rules are what tests look at), on the calling thread. Returns its
    // status, or kAudioStatusUnitNotInitialized when no unit has a callback. Allocates nothing.
    OSStatus render(uint32_t numberFrames, AudioBufferList* ioData);

    struct Rendered {
        OSStatus status = kAudioStatusNoError;
        std::vector<std::vector<uint8_t>> buffers;
        template <typename Sample>
        std::vector<Sample> samples(size_t buffer) const;
    };
    // One buffer per entry of channelsPerBuffer, each holding numberFrames frames of that many
    // channels of bytesPerSample bytes, filled with a non-zero pattern before the call.
    Rendered render(uint32_t numberFrames, const std::vector<uint32_t>& channelsPerBuffer, uint32_t bytesPerSample);

    // --- AudioBackend
    OSStatus audioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData) override;
    OSStatus audioSessionSetProperty(AudioSessionPropertyID property, uint32_t dataSize, const void* data) override;
    OSStatus audioSessionGetProperty(AudioSessionPropertyID property, uint32_t* ioDataSize, void* data) override;
    OSStatus audioSessionAddPropertyListener(AudioSessionPropertyID property, AudioSessionPropertyListener listener,
                                             void* clientData) override;
    OSStatus audioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID property,
                                                            AudioSessionPropertyListener listener,
                                                            void* clientData) override;
    OSStatus audioSessionSetActive(bool active) override;
    AudioComponent audioComponentFindNext(AudioComponent previous, const AudioComponentDescription& description) override;
    OSStatus audioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit) override;
    OSStatus audioComponentInstanceDispose(AudioUnit unit) override;
    OSStatus audioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                  AudioUnitElement element, void* data, uint32_t* ioDataSize) override;
    OSStatus audioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                  AudioUnitElement element, const void* data, uint32_t dataSize) override;
    OSStatus audioUnitInitialize(AudioUnit unit) override;
    OSStatus audioUnitUninitialize(AudioUnit unit) override;
    OSStatus audioOutputUnitStart(AudioUnit unit) override;
    OSStatus audioOutputUnitStop(AudioUnit unit) override;

private:
    struct Unit;

    // Counts the call; returns the scripted status (0 when none). Caller holds _mutex.
    OSStatus enter(Operation operation, uint32_t property = kAnyProperty);
    Unit* find(AudioUnit unit) const;  // caller holds _mutex

    mutable std::mutex _mutex;
    // --- protected by _mutex
    std::map<std::pair<Operation, uint32_t>, OSStatus> _statuses;
    std::map<Operation, int> _calls;
    double _samplingRate = 44100;  // Hz
    uint32_t _channels = 2;
    uint32_t _bytesPerSample = 4;
    float _outputVolume = 0.5f;
    float _outputLatency = 0;  // seconds
    std::string _route = "Speaker";
    bool _componentAvailable = true;
    bool _initialized = false;
    bool _active = false;
    std::optional<uint32_t> _category;
    std::optional<float> _preferredBufferDuration;
    AudioSessionInterruptionListener _interruptionListener = nullptr;
    void* _interruptionClientData = nullptr;
    AudioPropertyListeners _listeners;
    std::vector<std::unique_ptr<Unit>> _units;  // creation order
};

template <typename Sample>
std::vector<Sample> FakeAudioBackend::Rendered::samples(size_t buffer) const {
    const std::vector<uint8_t>& bytes = buffers.at(buffer);
    std::vector<Sample> out(bytes.size() / sizeof(Sample));
    for (size_t i = 0; i < out.size(); ++i) {
        std::memcpy(&out[i], bytes.data() + i * sizeof(Sample), sizeof(Sample));
    }
    return out;
}

}  // namespace platform
