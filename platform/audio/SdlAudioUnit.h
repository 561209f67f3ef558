#pragma once
// Internal to SdlAudioBackend: the record of one output unit.

#include "platform/audio/SdlAudioBackend.h"

namespace platform {

struct SdlAudioBackend::Unit final : AudioUnitRecord {
    // --- main thread
    AudioStreamBasicDescription format{};
    bool initialized = false;
    bool started = false;
    // --- written by the main thread under SDL's device lock, read by the audio thread
    AURenderCallbackStruct callback{};
    // --- audio thread
    double sampleTime = 0;  // frames rendered so far
};

}  // namespace platform
