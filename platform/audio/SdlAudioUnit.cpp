// SdlAudioBackend: the device and the output units. The device's callback runs the rendering
// unit's render callback straight into SDL's buffer, then applies the output level.

#include "platform/audio/SdlAudioUnit.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/audio/AudioBackendSupport.h"
#include "platform/audio/OutputLevel.h"

namespace platform {

namespace {

class SdlComponent final : public AudioComponentRecord {};
// Carries no state here: its address is what identifies the output component when
// audioComponentInstanceNew() checks the handle.
const SdlComponent kOutputComponent;

// How much of a buffer the device still holds when it asks for the next one. SDL sets up a
// PulseAudio stream with a target length of one buffer and refills it about half-way down
// (pactl shows 16 ms of a 21 ms buffer queued, plus 2-3 ms in the sink); an ALSA device
// plays one period while the next is filled.
float queuedBuffers(const std::string& driver) {
    if (driver == "disk" || driver == "dummy") return 0;  // each buffer is taken as it is written
    if (driver == "pulseaudio") return 0.5f;
    return 1;
}


// The power of two nearest to `frames` (SDL's drivers want one); 0 asks for SDL's default.
Uint16 bufferFrames(double frames) {
    // Written this way round so that not-a-number also gives 0, as does a duration that was never
    // set.
    if (!(frames >= 1)) return 0;
    unsigned lower = 1;
    while (lower < 16384 && lower * 2 <= frames) lower *= 2;
    const unsigned upper = lower * 2;
    // lower is the largest power of two not above frames, capped at 16384 so that upper, at most
    // 32768, still fits a Uint16. For 0.0232 s at 44100 Hz, frames is about 1023.1, between 512
    // and 1024, and 1024 is nearer. A tie such as 768 goes down to 512.
    return static_cast<Uint16>(frames - lower <= upper - frames ? lower : upper);
}

bool sameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    // These three are enough: both descriptions compared come from makeLinearPCMFormat(), which is
    // given just these values.
    return a.mSampleRate == b.mSampleRate && a.mChannelsPerFrame == b.mChannelsPerFrame &&
           a.mBitsPerChannel == b.mBitsPerChannel;
}

// Multiplies the samples in place. The caller passes a level below 1, so a result cannot leave the
// range of Sample; for integers the fraction is dropped, so 1001 at 0.5 becomes 500.
template <typename Sample>
void scale(uint8_t* stream, int length, float level) {
    auto* samples = reinterpret_cast<Sample*>(stream);
    const size_t count = static_cast<size_t>(length) / sizeof(Sample);
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<Sample>(static_cast<float>(samples[i]) * level);
}

}  // namespace

// --- the device

void SdlAudioBackend::audioCallback(void* userdata, uint8_t* stream, int length) {
    // SDL's audio thread, under the device lock: no allocation, no waiting.
    auto* const self = static_cast<SdlAudioBackend*>(userdata);
    Unit* const unit = self->_renderUnit;
    const DeviceFormat& format = self->_deviceFormat;
    const uint32_t frameBytes = static_cast<uint32_t>(format.channels) * format.bytesPerSample;
    // SDL does not clear the buffer beforehand, so a path without good samples must write silence
    // itself. The frameBytes test also guards the division below.
    if (!unit || !unit->callback.inputProc || frameBytes == 0) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    const uint32_t frames = static_cast<uint32_t>(length) / frameBytes;
    AudioBuffer buffer{static_cast<uint32_t>(format.channels), static_cast<uint32_t>(length), stream};
    AudioBufferList list{1, &buffer};
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp timeStamp{unit->sampleTime};
    const OSStatus status = unit->callback.inputProc(unit->callback.inputProcRefCon, &flags, &timeStamp, 0, frames, &list);
    // Counted even when the render failed, because the device still spends that time playing
    // silence.
    unit->sampleTime += frames;
    if (status != kAudioStatusNoError) {
        std::memset(stream, 0, static_cast<size_t>(length));
        return;
    }
    const float level = self->_outputLevel->level();
    if (level >= 1.0f) return;
    if (format.bytesPerSample == 2) {
        scale<int16_t>(stream, length, level);
    } else {
        scale<float>(stream, length, level);
    }
}

// On success the device is left paused, with the fields below filled in before a unit can start
// it. Callers make sure no device is open first, so a failure leaves _device at 0.
OSStatus SdlAudioBackend::openDevice(const DeviceFormat& format, bool allowChanges) {
    SDL_AudioSpec desired{};
    desired.freq = format.samplingRate;
    desired.format = format.bytesPerSample == 2 ? AUDIO_S16SYS : AUDIO_F32SYS;
    desired.channels = static_cast<Uint8>(format.channels);
    desired.samples = bufferFrames(_preferredBufferDuration * format.samplingRate);
    desired.callback = &SdlAudioBackend::audioCallback;
    desired.userdata = this;
    // The sample format never changes: the manager converts to what it read, SDL does the rest.
    const int changes = SDL_AUDIO_ALLOW_SAMPLES_CHANGE |
                        (allowChanges ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
    const std::string name = defaultDeviceName();
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, changes);
    if (device == 0) return kAudioStatusNoDevice;
    _device = device;
    // Rate and channel count are what SDL granted; the sample size is the one asked for, since
    // changes never allows another format.
    _deviceFormat = {obtained.freq, obtained.channels, format.bytesPerSample};
    _deviceBufferFrames = obtained.samples;
    _deviceName = name.empty() ? "Default audio output" : name;
    return kAudioStatusNoError;
}

void SdlAudioBackend::closeDevice() {
    if (_device == 0) return;
    SDL_CloseAudioDevice(_device);  // waits for the audio thread
    // _renderUnit, initialized and _deviceFormat are left as they are, so that deviceListChanged()
    // can open another device and carry on with the same unit.
    _device = 0;
    _deviceBufferFrames = 0;
    for (const auto& unit : _units) unit->started = false;
}

uint32_t SdlAudioBackend::deviceBufferFrames() const { return _deviceBufferFrames; }

float SdlAudioBackend::outputLatency() const {
    if (_device == 0 || _deviceFormat.samplingRate <= 0) return 0;
    const char* driver = SDL_GetCurrentAudioDriver();
    // 1024 frames at 44100 Hz give about 0.0116 s on pulseaudio (half a buffer) and 0.0232 s on a
    // driver that holds a whole one.
    return static_cast<float>(_deviceBufferFrames) * queuedBuffers(driver ? driver : "") /
           static_cast<float>(_deviceFormat.samplingRate);
}

// Taking the device lock waits for a running callback, so once this returns the audio thread no
// longer uses the previous unit and it may be freed. Without a device there is no callback to keep
// out.
void SdlAudioBackend::attach(Unit* unit) {
    if (_device) SDL_LockAudioDevice(_device);
    _renderUnit = unit;
    if (_device) SDL_UnlockAudioDevice(_device);
}

// The handle is compared, not dereferenced, so null or a handle that is not in the list simply
// gives null.
SdlAudioBackend::Unit* SdlAudioBackend::find(AudioUnit unit) const {
    for (const auto& candidate : _units) {
        if (candidate.get() == unit) return candidate.get();
    }
    return nullptr;
}

// --- units

AudioComponent SdlAudioBackend::audioComponentFindNext(AudioComponent previous,
                                                       const AudioComponentDescription& description) {
    const bool matches = description.componentType == kAudioUnitType_Output &&
                         description.componentSubType == kAudioUnitSubType_RemoteIO &&
                         description.componentManufacturer == kAudioUnitManufacturer_Apple;
    // There is one component, so passing it back as previous ends the search.
    return matches && !previous ? &kOutputComponent : nullptr;
}

OSStatus SdlAudioBackend::audioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit) {
    if (component != &kOutputComponent || !outUnit) return kAudioStatusParamError;
    if (!_initialized) return kAudioStatusNotInitialized;
    const DeviceFormat format = _device ? _deviceFormat : preferredFormat();
    auto unit = std::make_unique<Unit>();
    // Starting in the open device's format lets a unit whose format is never set be initialised
    // without reopening the device.
    unit->format = makeLinearPCMFormat(format.samplingRate, static_cast<uint32_t>(format.channels), format.bytesPerSample);
    *outUnit = unit.get();
    // Growing the vector moves the unique_ptr, not the Unit, so the handle given out stays valid
    // until the unit is disposed of.
    _units.push_back(std::move(unit));
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioComponentInstanceDispose(AudioUnit unit) {
    if (!find(unit)) return kAudioStatusParamError;
    // Detaches the unit first, so the audio thread cannot be reading it when it is erased.
    audioUnitUninitialize(unit);
    std::erase_if(_units, [unit](const auto& candidate) { return candidate.get() == unit; });
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                               AudioUnitElement element, void* data, uint32_t* ioDataSize) {
    Unit* const record = find(unit);
    if (!record || scope != kAudioUnitScope_Input || element != 0) return kAudioStatusParamError;
    if (property == kAudioUnitProperty_StreamFormat) return readPropertyValue(record->format, ioDataSize, data);
    return kAudioStatusUnknownProperty;
}

OSStatus SdlAudioBackend::audioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                               AudioUnitElement element, const void* data, uint32_t dataSize) {
    Unit* const record = find(unit);
    if (!record || scope != kAudioUnitScope_Input || element != 0 || !data) return kAudioStatusParamError;
    if (property == kAudioUnitProperty_StreamFormat) {
        AudioStreamBasicDescription format;
        if (dataSize != sizeof format) return kAudioStatusBadPropertySize;
        std::memcpy(&format, data, sizeof format);
        const bool supported = format.mFormatID == kAudioFormatLinearPCM && format.mSampleRate > 0 &&
                               format.mChannelsPerFrame > 0 && format.mChannelsPerFrame <= 8 &&
                               (format.mBitsPerChannel == 16 || format.mBitsPerChannel == 32);
        // An initialised unit keeps its format, because the device was matched to it; uninitialise
        // it first to change it.
        if (!supported || record->initialized) return kAudioStatusFormatNotSupported;
        record->format = makeLinearPCMFormat(format.mSampleRate, format.mChannelsPerFrame, format.mBitsPerChannel / 8);
        return kAudioStatusNoError;
    }
    if (property == kAudioUnitProperty_SetRenderCallback) {
        if (dataSize != sizeof(AURenderCallbackStruct)) return kAudioStatusBadPropertySize;
        // The lock keeps the callback from seeing a new inputProc with the old inputProcRefCon.
        if (_device) SDL_LockAudioDevice(_device);
        std::memcpy(&record->callback, data, sizeof(AURenderCallbackStruct));
        if (_device) SDL_UnlockAudioDevice(_device);
        return kAudioStatusNoError;
    }
    return kAudioStatusUnknownProperty;
}

// Matches the device to the unit's format, takes rendering over from any earlier unit and attaches
// this one; sound begins only with audioOutputUnitStart().
OSStatus SdlAudioBackend::audioUnitInitialize(AudioUnit unit) {
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    if (!_device) return kAudioStatusSessionNotActive;
    if (record->initialized) return kAudioStatusNoError;
    const DeviceFormat wanted{static_cast<int>(std::lround(record->format.mSampleRate)),
                              static_cast<int>(record->format.mChannelsPerFrame), record->format.mBitsPerChannel / 8};
    const AudioStreamBasicDescription current = makeLinearPCMFormat(
        _deviceFormat.samplingRate, static_cast<uint32_t>(_deviceFormat.channels), _deviceFormat.bytesPerSample);
    if (!sameFormat(record->format, current)) {
        // The unit was given another format: the device takes it, SDL converts for the hardware.
        if (_renderUnit && _renderUnit->started) return kAudioStatusFormatNotSupported;
        // Once closed, a failed reopening leaves no device, and further attempts get
        // kAudioStatusSessionNotActive until the session is activated again.
        closeDevice();
        if (const OSStatus status = openDevice(wanted, false)) return status;
    }
    // This stops the previous unit even if it is playing in the same format; only a change of
    // format is refused while a unit plays.
    if (_renderUnit && _renderUnit != record) audioUnitUninitialize(_renderUnit);
    attach(record);
    record->initialized = true;
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioUnitUninitialize(AudioUnit unit) {
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    audioOutputUnitStop(unit);
    if (_renderUnit == record) attach(nullptr);
    record->initialized = false;
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioOutputUnitStart(AudioUnit unit) {
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    // A unit loses its place as _renderUnit when another is initialised, and must be initialised
    // again before it can start.
    if (!record->initialized || _renderUnit != record) return kAudioStatusUnitNotInitialized;
    if (!_device) return kAudioStatusSessionNotActive;
    SDL_PauseAudioDevice(_device, 0);
    record->started = true;
    return kAudioStatusNoError;
}

OSStatus SdlAudioBackend::audioOutputUnitStop(AudioUnit unit) {
    Unit* const record = find(unit);
    if (!record) return kAudioStatusParamError;
    // Pauses only if this unit was started; otherwise stopping an idle unit would silence another
    // one that is playing.
    if (record->started && _device) SDL_PauseAudioDevice(_device, 1);  // takes the device lock: no callback runs after
    record->started = false;
    return kAudioStatusNoError;
}

}  // namespace platform
