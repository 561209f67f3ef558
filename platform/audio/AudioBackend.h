#pragma once
// The audio output interface: one audio session per process and output units that pull
// sound through a render callback. SdlAudioBackend serves real devices, FakeAudioBackend
// serves tests and tools.
//
// Contract of every backend:
//  - Threads: every operation is called on the main thread. The interruption listener and the
//    property listeners are called on the main thread too, never from inside one of the
//    operations below (a real backend posts them to the main queue). The render callback runs on the unit's render thread (one at a time),
//    only between outputUnitStart and outputUnitStop; once outputUnitStop (or
//    audioUnitUninitialize, audioComponentInstanceDispose) has returned no call is running.
//  - Status: every operation returns 0 on success, else a code of AudioTypes.h; a failed
//    operation changes nothing.
//  - Ownership: units belong to the backend; dispose of them when done (the backend frees any
//    left at its destruction). Listeners and client data are not owned; remove listeners
//    before their client data goes away.

#include <cstdint>

#include "platform/audio/AudioTypes.h"

namespace platform {

// Handles; each backend derives its own records.
class AudioComponentRecord {
public:
    virtual ~AudioComponentRecord() = default;
};
class AudioUnitRecord {
public:
    virtual ~AudioUnitRecord() = default;
};
using AudioComponent = const AudioComponentRecord*;
using AudioUnit = AudioUnitRecord*;

class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // --- session
    // Once per backend; the listener hears interruptions begin (1) and end (0).
    virtual OSStatus audioSessionInitialize(AudioSessionInterruptionListener listener, void* clientData) = 0;
    virtual OSStatus audioSessionSetProperty(AudioSessionPropertyID property, uint32_t dataSize,
                                             const void* data) = 0;
    // ioDataSize: in, the room at data; out, the bytes written.
    virtual OSStatus audioSessionGetProperty(AudioSessionPropertyID property, uint32_t* ioDataSize,
                                             void* data) = 0;
    // Adding the same (property, listener, client data) twice keeps one registration.
    virtual OSStatus audioSessionAddPropertyListener(AudioSessionPropertyID property,
                                                     AudioSessionPropertyListener listener,
                                                     void* clientData) = 0;
    virtual OSStatus audioSessionRemovePropertyListenerWithUserData(AudioSessionPropertyID property,
                                                                    AudioSessionPropertyListener listener,
                                                                    void* clientData) = 0;
    // Active: the hardware is claimed and its properties are current.
    virtual OSStatus audioSessionSetActive(bool active) = 0;

    // --- output unit
    // The first component after `previous` (null: from the start) that matches; null if none.
    virtual AudioComponent audioComponentFindNext(AudioComponent previous,
                                                  const AudioComponentDescription& description) = 0;
    virtual OSStatus audioComponentInstanceNew(AudioComponent component, AudioUnit* outUnit) = 0;
    virtual OSStatus audioComponentInstanceDispose(AudioUnit unit) = 0;
    // ioDataSize: in, the room at data; out, the bytes written.
    virtual OSStatus audioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                          AudioUnitElement element, void* data, uint32_t* ioDataSize) = 0;
    virtual OSStatus audioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                          AudioUnitElement element, const void* data, uint32_t dataSize) = 0;
    virtual OSStatus audioUnitInitialize(AudioUnit unit) = 0;
    virtual OSStatus audioUnitUninitialize(AudioUnit unit) = 0;
    virtual OSStatus audioOutputUnitStart(AudioUnit unit) = 0;
    virtual OSStatus audioOutputUnitStop(AudioUnit unit) = 0;
};

}  // namespace platform
