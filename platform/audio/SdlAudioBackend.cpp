// SdlAudioBackend: the session side (SDL's audio subsystem, the device's properties, route
// changes, interruptions and the output level). The unit side is in SdlAudioUnit.cpp.

#include "platform/audio/SdlAudioBackend.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/audio/AudioBackendSupport.h"
#include "platform/audio/OutputLevel.h"
#include "platform/audio/SdlAudioUnit.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Dispatch.h"

namespace platform {

namespace {

constexpr int kFallbackSamplingRate = 44100;  // Hz, when the driver cannot tell its own
constexpr int kFallbackChannels = 2;
constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;  // events: device hot-plugging


}  // namespace

SdlAudioBackend::SdlAudioBackend() : SdlAudioBackend(Options{}) {}

SdlAudioBackend::SdlAudioBackend(Options options) : _options(options), _outputLevel(&OutputLevel::shared()) {}

// The event watch goes first, so that SDL makes no further calls with this pointer. closeDevice()
// must come before the units are freed, because the audio callback reads _renderUnit, and the
// subsystems are released last, once our device is closed.
SdlAudioBackend::~SdlAudioBackend() {
    if (_initialized) {
        SDL_DelEventWatch(&SdlAudioBackend::eventWatch, this);
        for (const ObserverToken token : _observers) NotificationCenter::defaultCenter().removeObserver(token);
        _outputLevel->removeListener(_outputLevelToken);
    }
    closeDevice();
    _units.clear();
    if (_initialized) SDL_QuitSubSystem(kSubsystems);
}

// --- session

OSStatus SdlAudioBackend::audioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData) {
    if (_initialized) return kAudioStatusAlreadyInitialized;
    if (SDL_InitSubSystem(kSubsystems) != 0) return kAudioStatusNoDevice;
    _initialized = true;
    _interruptionListener = listener;
    _interruptionClientData = clientData;

    SDL_AddEventWatch(&SdlAudioBackend::eventWatch, this);
    // Weak, so the observers don't keep the backend alive. For an object that no shared_ptr owns
    // this is empty, and the callbacks below would silently do nothing.
    const std::weak_ptr<SdlAudioBackend> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    _observers.push_back(center.addObserver(ApplicationDidEnterBackgroundNotification, this,
                                            [weak](const Notification&) {
                                                if (const auto self = weak.lock()) {
                                                    self->postInterruption(kAudioSessionBeginInterruption);
                                                }
                                            }));
    _observers.push_back(center.addObserver(ApplicationWillEnterForegroundNotification, this,
                                            [weak](const Notification&) {
                                                if (const auto self = weak.lock()) {
                                                    self->postInterruption(kAudioSessionEndInterruption);
                                                }
                                            }));
    _outputLevelToken = _outputLevel->addListener([weak](float) {
        if (const auto self = weak.lock()) self->post(kAudioSessionProperty_CurrentHardwareOutputVolume);
    });
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioSessionSetProperty(AudioSessionPropertyID property, uint32_t dataSize,
                                                  const void* data) {
    if (!_initialized) return kAudioStatusNotInitialized;
    if (!data) return kAudioStatusParamError;
    if (property == kAudioSessionProperty_AudioCategory) {
        // One category on a desktop: playback that mixes with others.
        return dataSize == sizeof(uint32_t) ? kAudioStatusNoError : kAudioStatusBadPropertySize;
    }
    if (property == kAudioSessionProperty_PreferredHardwareIOBufferDuration) {
        if (dataSize != sizeof(float)) return kAudioStatusBadPropertySize;
        float duration;
        std::memcpy(&duration, data, sizeof duration);
        // Written as a negation so that not-a-number, which fails both comparisons, is refused
        // too. Both ends are excluded, so 0 cannot be set to ask for SDL's default again.
        if (!(duration > 0 && duration < 1)) return kAudioStatusBadPropertyValue;
        _preferredBufferDuration = duration;  // takes effect when the device opens next
        return kAudioStatusNoError;
    }
    return kAudioStatusUnknownProperty;
}

OSStatus SdlAudioBackend::audioSessionGetProperty(AudioSessionPropertyID property, uint32_t* ioDataSize, void* data) {
    if (!_initialized) return kAudioStatusNotInitialized;
    // An open device answers with the format it was opened in; a closed one with what opening it
    // now would ask for, which SDL may still change.
    const DeviceFormat format = _device ? _deviceFormat : preferredFormat();
    switch (property) {
    case kAudioSessionProperty_CurrentHardwareSampleRate:
        return readPropertyValue(static_cast<double>(format.samplingRate), ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputNumberChannels:
        return readPropertyValue(static_cast<uint32_t>(format.channels), ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputVolume:
        return readPropertyValue(_outputLevel->level(), ioDataSize, data);
    case kAudioSessionProperty_CurrentHardwareOutputLatency:
        return readPropertyValue(outputLatency(), ioDataSize, data);
    case kAudioSessionProperty_PreferredHardwareIOBufferDuration:
        // Open, this is the size SDL granted: 1024 frames at 44100 Hz read back as about 0.0232 s,
        // even if 0.02 s was asked for. Closed, it is the stored wish, 0 when none was set.
        return readPropertyValue(_device ? static_cast<float>(_deviceBufferFrames) / static_cast<float>(format.samplingRate)
                                 : _preferredBufferDuration,
                         ioDataSize, data);
    case kAudioSessionProperty_AudioRoute: {
        if (!ioDataSize || !data) return kAudioStatusParamError;
        if (*ioDataSize < sizeof(AudioStringRef)) return kAudioStatusBadPropertySize;
        std::string name = _device ? _deviceName : defaultDeviceName();
        if (name.empty()) return kAudioStatusNoDevice;
        // A new string for each call; the backend keeps no pointer to it, so whoever receives the
        // property has to free it.
        const AudioStringRef route = new std::string(std::move(name));
        return readPropertyValue(route, ioDataSize, data);
    }
    default:
        return kAudioStatusUnknownProperty;
    }
}

OSStatus SdlAudioBackend::audioSessionAddPropertyListener(AudioSessionPropertyID property,
                                                          AudioSessionPropertyListener listener, void* clientData) {
    if (!_initialized) return kAudioStatusNotInitialized;
    if (!listener) return kAudioStatusParamError;
    _listeners.add({property, listener, clientData});
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID property,
                                                                         AudioSessionPropertyListener listener,
                                                                         void* clientData) {
    if (!_initialized) return kAudioStatusNotInitialized;
    _listeners.remove({property, listener, clientData});
    return kAudioStatusNoError;
}

// Deactivating closes the device and so marks every unit stopped; each has to be started again
// afterwards. Activating while the device is open changes nothing, so a new buffer duration is not
// picked up by that alone.
OSStatus SdlAudioBackend::audioSessionSetActive(bool active) {
    if (!_initialized) return kAudioStatusNotInitialized;
    if (!active) {
        closeDevice();
        return kAudioStatusNoError;
    }
    return _device ? kAudioStatusNoError : openDevice(preferredFormat(), true);
}

// --- what the device offers

SdlAudioBackend::DeviceFormat SdlAudioBackend::preferredFormat() const {
    // Three layers, later ones winning: these fallbacks, the driver's default device, then the
    // options. A driver reporting 48000 Hz, 6 channels and 16-bit samples, with channels = 2 in
    // the options, gives 48000 Hz, 2 channels, 2 bytes. Other driver formats, such as 32-bit
    // integers, stay at 4 bytes, which openDevice() opens as floats.
    DeviceFormat format{kFallbackSamplingRate, kFallbackChannels, 4};
    SDL_AudioSpec spec{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
        SDL_free(name);
        if (spec.freq > 0) format.samplingRate = spec.freq;
        if (spec.channels > 0) format.channels = spec.channels;
        if (spec.format == AUDIO_S16SYS) format.bytesPerSample = 2;
    }
    if (_options.samplingRate > 0) format.samplingRate = _options.samplingRate;
    if (_options.channels > 0) format.channels = _options.channels;
    if (_options.sampleFormat == SampleFormat::Int16) format.bytesPerSample = 2;
    if (_options.sampleFormat == SampleFormat::Float32) format.bytesPerSample = 4;
    return format;
}

// Tries the driver's default device, then the first one listed, then a generic label. An empty
// result means no name was found, which the route property reports as kAudioStatusNoDevice.
std::string SdlAudioBackend::defaultDeviceName() const {
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0 && name) {
        std::string found(name);
        SDL_free(name);
        return found;
    }
    const int count = SDL_GetNumAudioDevices(0);
    if (count > 0) {
        const char* first = SDL_GetAudioDeviceName(0, 0);
        if (first) return first;
    }
    // -1: the driver cannot list its devices but has a default one.
    return count < 0 ? "Default audio output" : "";
}

// --- notifications

int SdlAudioBackend::eventWatch(void* userdata, SDL_Event* event) {
    // Called on whichever thread queues the event; the work is done on the main thread.
    if (event->type != SDL_AUDIODEVICEADDED && event->type != SDL_AUDIODEVICEREMOVED) return 0;
    if (event->adevice.iscapture) return 0;
    // SDL puts a device id in which for a removal but a list index for an addition. Passing 0 for
    // additions keeps an index of 2 from being taken for the open device with id 2.
    const uint32_t removed = event->type == SDL_AUDIODEVICEREMOVED ? event->adevice.which : 0;
    // The backend may be destroyed before the block runs; lock() then fails and the event is
    // dropped.
    mainQueue()->async([weak = static_cast<SdlAudioBackend*>(userdata)->weak_from_this(), removed] {
        if (const auto self = weak.lock()) self->deviceListChanged(removed);
    });
    return 0;
}

void SdlAudioBackend::deviceListChanged(uint32_t removedDevice) {
    // Both tests are needed: an addition arrives as 0, which would equal _device while the device
    // is closed.
    if (removedDevice != 0 && removedDevice == _device) {
        // Ours is gone: carry on with the default device in the format the units render.
        const bool running = _renderUnit && _renderUnit->started;
        const DeviceFormat format = _deviceFormat;
        // Clears started on every unit, so running had to be read before this.
        closeDevice();
        // No changes allowed: the unit stays attached and goes on rendering in its old format, so
        // the device must take exactly that. If opening fails, the unit stays stopped and the
        // device closed.
        if (openDevice(format, false) == kAudioStatusNoError && running) {
            _renderUnit->started = true;
            SDL_PauseAudioDevice(_device, 0);
        }
    }
    // Sent for additions too, and after any reopening, so a listener that asks for the route gets
    // the new device's name.
    notify(kAudioSessionProperty_AudioRouteChange, 0, nullptr);
}

void SdlAudioBackend::notify(AudioSessionPropertyID property, uint32_t dataSize, const void* data) {
    std::vector<AudioPropertyListener> listeners;  // a listener may remove listeners
    for (const auto& l : _listeners.entries()) {
        if (l.property == property) listeners.push_back(l);
    }
    for (const auto& l : listeners) {
        // Checked again just before the call: if the first listener removes the second, the second
        // is skipped, as its client data may no longer exist. Listeners added meanwhile wait for
        // the next round.
        if (_listeners.contains(l)) l.listener(l.clientData, property, dataSize, data);
    }
}

// Queues the notification. The volume is read when the block runs, so after two quick changes
// listeners may get the later level twice. The pointer they receive is to a local and holds only
// during the call.
void SdlAudioBackend::post(AudioSessionPropertyID property) {
    mainQueue()->async([weak = weak_from_this(), property] {
        const auto self = weak.lock();
        if (!self) return;
        if (property == kAudioSessionProperty_CurrentHardwareOutputVolume) {
            const float volume = self->_outputLevel->level();
            self->notify(property, sizeof volume, &volume);
        } else {
            self->notify(property, 0, nullptr);
        }
    });
}

// Only tells the listener; stopping and restarting the units is left to it. The listener may be
// null, hence the test in the block.
void SdlAudioBackend::postInterruption(uint32_t state) {
    mainQueue()->async([weak = weak_from_this(), state] {
        const auto self = weak.lock();
        if (self && self->_interruptionListener) self->_interruptionListener(self->_interruptionClientData, state);
    });
}

}  // namespace platform
