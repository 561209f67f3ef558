// The audio manager's session and unit handling: activation, deactivation, play and pause,
// the session listeners and the one error reporting routine. The render path is in
// QvAudioManagerRender.cpp.

#include "qvplayer/QvAudioManagerImpl.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/foundation/ConsoleLog.h"

namespace qvplayer {

using namespace platform;

namespace {

// Only a request: setupAudio() goes on if it is refused. At 48 kHz the same time is about 1114
// frames.
constexpr float kPreferredBufferDuration = 0.0232f;  // seconds: about 1024 frames at 44.1 kHz

}  // namespace

// Returns true on failure. A code whose four bytes are all printable is shown as text, high byte
// first: 0x666D743F gives 'fmt?'. Others are shown as a number: -50 is 0xFFFFFFCE, whose first
// byte is not printable in the C locale.
bool checkError(OSStatus error, const char* operation) {
    if (error == kAudioStatusNoError) return false;
    char text[20];
    const auto code = static_cast<uint32_t>(error);
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    if (std::isprint(bytes[0]) && std::isprint(bytes[1]) && std::isprint(bytes[2]) && std::isprint(bytes[3])) {
        std::snprintf(text, sizeof text, "'%c%c%c%c'", bytes[0], bytes[1], bytes[2], bytes[3]);
    } else {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(error));
    }
    std::fprintf(stderr, "Error: %s (%s)\n", operation, text);
    return true;
}

QvAudioManagerImpl::QvAudioManagerImpl(std::shared_ptr<AudioBackend> backend)
    : _backend(std::move(backend)), _outData(new float[kScratchSamples]()) {}

QvAudioManagerImpl::~QvAudioManagerImpl() {
    // The unit and the listeners hold this manager as their reference: take them back first.
    if (_audioUnit) {
        // Stopped first, because the render callback has this manager as its reference and must
        // not run while the members are destroyed.
        _backend->audioOutputUnitStop(_audioUnit);
        _backend->audioUnitUninitialize(_audioUnit);
        _backend->audioComponentInstanceDispose(_audioUnit);
    }
    // Tests _initialized, not _activated, so that listeners added by a setupAudio() that failed
    // later are removed too.
    if (_initialized) {
        _backend->audioSessionRemovePropertyListenerWithUserData(kAudioSessionProperty_AudioRouteChange,
                                                                 sessionPropertyListener, this);
        _backend->audioSessionRemovePropertyListenerWithUserData(
            kAudioSessionProperty_CurrentHardwareOutputVolume, sessionPropertyListener, this);
    }
}

// Returns true at once when already active. _initialized stays set through deactivation, so a new
// activation skips the session's initialisation and repeats only the route check and setupAudio().
bool QvAudioManagerImpl::activateAudioSession() {
    if (_activated) return true;
    if (!_initialized) {
        if (checkError(_backend->audioSessionInitialize(sessionInterruptionListener, this),
                       "Couldn't initialize audio session")) {
            return false;
        }
        _initialized = true;
    }
    // Set only after both succeed, so play() never starts a unit that is half set up.
    if (checkAudioRoute() && setupAudio()) _activated = true;
    return _activated;
}

// Undoes setupAudio() in order: the unit is stopped, uninitialised and disposed before the session
// goes inactive. Errors are reported but don't end the teardown, so _activated is cleared whatever
// fails.
void QvAudioManagerImpl::deactivateAudioSession() {
    if (!_activated) return;
    pause();
    checkError(_backend->audioUnitUninitialize(_audioUnit), "Couldn't uninitialize the audio unit");
    checkError(_backend->audioComponentInstanceDispose(_audioUnit), "Couldn't dispose the output audio unit");
    // The destructor tests this pointer; left set, the unit would be disposed twice.
    _audioUnit = nullptr;
    checkError(_backend->audioSessionSetActive(false), "Couldn't deactivate the audio session");
    checkError(_backend->audioSessionRemovePropertyListenerWithUserData(kAudioSessionProperty_AudioRouteChange,
                                                                        sessionPropertyListener, this),
               "Couldn't remove audio session property listener");
    checkError(_backend->audioSessionRemovePropertyListenerWithUserData(
                   kAudioSessionProperty_CurrentHardwareOutputVolume, sessionPropertyListener, this),
               "Couldn't remove audio session property listener");
    _activated = false;
    // pause() returns early when nothing plays, so blocks retired in that state are released here.
    releaseRetiredBlocks();
}

// Activates on demand, so no earlier activateAudioSession() call is needed. The result is the
// state, not the outcome of this call: true also when sound was already playing.
bool QvAudioManagerImpl::play() {
    if (!_playing && activateAudioSession()) {
        if (!checkError(_backend->audioOutputUnitStart(_audioUnit), "Couldn't start the output unit")) {
            _playing = true;
        }
    }
    return _playing;
}

void QvAudioManagerImpl::pause() {
    if (!_playing) return;
    // If the stop fails, the render thread may still be using a block, so _playing stays true,
    // nothing is released and a later pause() tries again.
    if (!checkError(_backend->audioOutputUnitStop(_audioUnit), "Couldn't stop the output unit")) {
        _playing = false;
        releaseRetiredBlocks();
    }
}

std::string QvAudioManagerImpl::audioRoute() const {
    std::lock_guard<std::mutex> lock(_routeMutex);
    return _audioRoute;
}

// The session comes first (category, listeners, activation, hardware values), then the output unit
// with its format and callback. Refused listeners, buffer duration or stream format are only
// reported; failing to set the category, activate the session, or create, query, hook up or
// initialise the unit returns false.
bool QvAudioManagerImpl::setupAudio() {
    const uint32_t category = kAudioSessionCategory_MediaPlayback;
    if (checkError(_backend->audioSessionSetProperty(kAudioSessionProperty_AudioCategory, sizeof(category), &category),
                   "Couldn't set audio category")) {
        return false;
    }

    checkError(_backend->audioSessionAddPropertyListener(kAudioSessionProperty_AudioRouteChange,
                                                         sessionPropertyListener, this),
               "Couldn't add audio session property listener");
    checkError(_backend->audioSessionAddPropertyListener(kAudioSessionProperty_CurrentHardwareOutputVolume,
                                                         sessionPropertyListener, this),
               "Couldn't add audio session property listener");

    const float duration = kPreferredBufferDuration;
    checkError(_backend->audioSessionSetProperty(kAudioSessionProperty_PreferredHardwareIOBufferDuration,
                                                 sizeof(duration), &duration),
               "Couldn't set the preferred buffer duration");

    if (checkError(_backend->audioSessionSetActive(true), "Couldn't activate the audio session")) return false;

    // Must precede the format change below, which uses the _samplingRate read here. The result is
    // ignored: if the rate can't be read, _samplingRate keeps its previous value.
    checkSessionProperties();

    const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_RemoteIO,
                                                kAudioUnitManufacturer_Apple, 0, 0};
    const AudioComponent component = _backend->audioComponentFindNext(nullptr, description);
    if (checkError(_backend->audioComponentInstanceNew(component, &_audioUnit), "Couldn't create the output audio unit")) {
        return false;
    }

    uint32_t size = sizeof(AudioStreamBasicDescription);
    if (checkError(_backend->audioUnitGetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input,
                                                  0, &_outputFormat, &size),
                   "Couldn't get the hardware output stream format")) {
        return false;
    }

    // Only the rate is replaced: if the unit reports 44100 Hz and the session 48000, then 48000 is
    // written back with channels and bit depth unchanged.
    _outputFormat.mSampleRate = _samplingRate;
    checkError(_backend->audioUnitSetProperty(_audioUnit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                                              &_outputFormat, size),
               "Couldn't set the hardware output stream format");

    _numBytesPerSample = _outputFormat.mBitsPerChannel / 8;
    _numOutputChannels = _outputFormat.mChannelsPerFrame;
    consoleLog("Current output bytes per sample: %ld", static_cast<long>(_numBytesPerSample.load()));
    consoleLog("Current output num channels: %ld", static_cast<long>(_numOutputChannels.load()));

    // The unit hands this pointer back to renderCallback, so the manager must outlive the unit.
    const AURenderCallbackStruct callback{renderCallback, this};
    if (checkError(_backend->audioUnitSetProperty(_audioUnit, kAudioUnitProperty_SetRenderCallback,
                                                  kAudioUnitScope_Input, 0, &callback, sizeof(callback)),
                   "Couldn't set the render callback on the audio unit")) {
        return false;
    }

    if (checkError(_backend->audioUnitInitialize(_audioUnit), "Couldn't initialize the audio unit")) return false;
    checkOutputLatency();  // the device is open now, at its final format
    return true;
}

void QvAudioManagerImpl::checkOutputLatency() {
    float latency = 0;
    uint32_t size = sizeof(latency);
    // A failure is not reported here. The range test is negated as a whole so that NaN fails it as
    // well: 0.02 is kept, while -1, 12 or NaN becomes 0.
    if (_backend->audioSessionGetProperty(kAudioSessionProperty_CurrentHardwareOutputLatency, &size, &latency) != 0 ||
        size != sizeof(latency) || !(latency >= 0 && latency < 10)) {
        latency = 0;
    }
    _outputLatency = latency;
}

// Refreshes the cached values in turn and stops at the first failure, leaving the later ones as
// they were: if the rate can't be read, the volume isn't updated either. Only a failed route check
// doesn't stop it.
bool QvAudioManagerImpl::checkSessionProperties() {
    checkAudioRoute();

    uint32_t channels = 0;
    uint32_t size = sizeof(channels);
    if (checkError(_backend->audioSessionGetProperty(kAudioSessionProperty_CurrentHardwareOutputNumberChannels, &size,
                                                     &channels),
                   "Checking number of output channels")) {
        return false;
    }
    // The session's count is only logged; setupAudio() takes _numOutputChannels from the unit's
    // stream format.
    consoleLog("We've got %lu output channels", static_cast<unsigned long>(channels));

    double rate = 0;
    size = sizeof(rate);
    if (checkError(_backend->audioSessionGetProperty(kAudioSessionProperty_CurrentHardwareSampleRate, &size, &rate),
                   "Checking hardware sampling rate")) {
        return false;
    }
    _samplingRate = rate;
    consoleLog("Current sampling rate: %f", rate);

    float volume = 0;
    size = sizeof(volume);
    if (checkError(_backend->audioSessionGetProperty(kAudioSessionProperty_CurrentHardwareOutputVolume, &size, &volume),
                   "Checking current hardware output volume")) {
        return false;
    }
    setOutputVolume(volume);
    consoleLog("Current output volume: %f", static_cast<double>(volume));
    return true;
}

bool QvAudioManagerImpl::checkAudioRoute() {
    AudioStringRef route = nullptr;
    uint32_t size = sizeof(route);
    if (checkError(_backend->audioSessionGetProperty(kAudioSessionProperty_AudioRoute, &size, &route),
                   "Couldn't check the audio route")) {
        return false;
    }
    const std::unique_ptr<std::string> owned(route);  // ours now
    // A null route becomes an empty string.
    const std::string name = owned ? *owned : std::string();
    {
        std::lock_guard<std::mutex> lock(_routeMutex);
        _audioRoute = name;
    }
    consoleLog("AudioRoute: %s", name.c_str());
    return true;
}

// Registered by setupAudio() with the manager as clientData. A volume change carries its new value
// in data; a route change is used only as a signal, and route, rate, volume and latency are read
// again from the session.
void sessionPropertyListener(void* clientData, AudioSessionPropertyID property, uint32_t dataSize, const void* data) {
    auto* const manager = static_cast<QvAudioManagerImpl*>(clientData);
    if (property == kAudioSessionProperty_CurrentHardwareOutputVolume) {
        if (data && dataSize == sizeof(float)) {
            float volume;
            std::memcpy(&volume, data, sizeof volume);
            manager->setOutputVolume(volume);
        }
    } else if (property == kAudioSessionProperty_AudioRouteChange) {
        if (manager->checkAudioRoute()) {
            manager->checkSessionProperties();
            manager->checkOutputLatency();
        }
    }
}

void sessionInterruptionListener(void* clientData, uint32_t interruptionState) {
    auto* const manager = static_cast<QvAudioManagerImpl*>(clientData);
    if (interruptionState == kAudioSessionBeginInterruption) {
        consoleLog("Begin interuption");
        // Must come before pause(), which clears _playing: the other way round the flag would be
        // false and the sound would not resume.
        manager->setPlayAfterSessionEndInterruption(manager->playing());
        manager->pause();
    } else if (interruptionState == kAudioSessionEndInterruption) {
        consoleLog("End interuption");
        // Resumes only what was playing when the interruption began; paused sound stays paused.
        // The flag is cleared first, so a second end event doesn't start playback again.
        if (manager->playAfterSessionEndInterruption()) {
            manager->setPlayAfterSessionEndInterruption(false);
            manager->play();
        }
    }
}

}  // namespace qvplayer
