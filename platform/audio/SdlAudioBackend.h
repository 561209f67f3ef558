#pragma once
// The audio backend of real devices, over SDL2's audio.
//
//  - Session active: the default output device is open (paused). Its rate and channel count
//    are what the device prefers (SDL's default-device information where the driver has it;
//    else 44100 Hz stereo), its samples 16-bit integers or 32-bit floats (the device's own
//    choice where it is one of these, else floats; SDL converts). The preferred I/O buffer
//    duration becomes the device's buffer size in frames, rounded to a power of two (1024 at
//    44.1 kHz for 0.0232 s).
//  - Route: the device's name. A device that disappears or appears is a route change; when
//    the open device disappears, the default device is opened again in the same format (and
//    restarted if it was running) before listeners hear of it.
//  - Output volume: the process-wide OutputLevel, applied to what the unit renders before it
//    reaches the device; its changes reach the volume listeners.
//  - Interruptions: the application going to the background begins one, coming back ends it.
//  - One output unit renders at a time: the one most recently initialised. A unit given a
//    format other than the device's reopens the device in it when initialised.
//
// Threads: every operation on the main thread; listeners are posted to the main queue. The
// render callback runs on SDL's audio thread. Make it with std::make_shared (posted
// notifications hold it weakly).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioBackendSupport.h"
#include "platform/foundation/NotificationCenter.h"

union SDL_Event;

namespace platform {
class OutputLevel;
}

namespace platform {

class SdlAudioBackend final : public AudioBackend, public std::enable_shared_from_this<SdlAudioBackend> {
public:
    enum class SampleFormat { DevicePreferred, Int16, Float32 };
    // What to ask of the device instead of its own preference (0: the device's).
    struct Options {
        int samplingRate = 0;  // Hz
        int channels = 0;
        SampleFormat sampleFormat = SampleFormat::DevicePreferred;
    };

    SdlAudioBackend();
    explicit SdlAudioBackend(Options options);
    ~SdlAudioBackend() override;
    SdlAudioBackend(const SdlAudioBackend&) = delete;
    SdlAudioBackend& operator=(const SdlAudioBackend&) = delete;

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

    // The open device (SDL_AudioDeviceID, 0 when closed) and its buffer size in frames. Main
    // thread.
    uint32_t deviceId() const { return _device; }
    uint32_t deviceBufferFrames() const;
    // Seconds from a callback's return until its first frame is heard (0 without a device).
    float outputLatency() const;

private:
    struct Unit;
    struct DeviceFormat {
        int samplingRate = 0;      // Hz
        int channels = 0;
        uint32_t bytesPerSample = 0;  // 2: 16-bit integers, 4: floats
    };

    static void audioCallback(void* userdata, uint8_t* stream, int length);
    static int eventWatch(void* userdata, SDL_Event* event);

    // What the device would be opened with now, and its name.
    DeviceFormat preferredFormat() const;
    std::string defaultDeviceName() const;
    // Opens the default device, paused, in `format`: exactly (SDL converts), or with the rate
    // and channel count the device prefers when `allowChanges`.
    OSStatus openDevice(const DeviceFormat& format, bool allowChanges);
    void closeDevice();  // stops the units
    void attach(Unit* unit);  // the unit the device renders (null: silence)
    Unit* find(AudioUnit unit) const;
    void deviceListChanged(uint32_t removedDevice);  // main thread
    void notify(AudioSessionPropertyID property, uint32_t dataSize, const void* data);
    void post(AudioSessionPropertyID property);      // notify later, from the main queue
    void postInterruption(uint32_t state);

    const Options _options;
    OutputLevel* const _outputLevel;  // process-wide; its level is read on the audio thread

    // --- main thread only
    bool _initialized = false;
    AudioSessionInterruptionListener _interruptionListener = nullptr;
    void* _interruptionClientData = nullptr;
    AudioPropertyListeners _listeners;
    float _preferredBufferDuration = 0;  // seconds; 0: SDL's default size
    uint32_t _device = 0;                // SDL_AudioDeviceID, 0 when closed
    DeviceFormat _deviceFormat;
    uint32_t _deviceBufferFrames = 0;
    std::string _deviceName;
    std::vector<std::unique_ptr<Unit>> _units;
    std::vector<ObserverToken> _observers;
    uint64_t _outputLevelToken = 0;

    // --- read by the audio thread under SDL's device lock, written under it
    Unit* _renderUnit = nullptr;
};

}  // namespace platform
