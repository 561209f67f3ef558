#pragma once
// Values shared by the audio output interface (AudioBackend.h) and its users: status codes,
// property identifiers, the stream format record, buffer lists and callback types.
// Plain data; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A four-character code, most significant byte first: fourCharCode("acat").
constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// --- status codes: 0 is success; codes are either four printable characters or small numbers
using OSStatus = int32_t;

constexpr OSStatus kAudioStatusNoError = 0;
constexpr OSStatus kAudioStatusParamError = -50;  // a null or foreign handle, a bad argument
constexpr OSStatus kAudioStatusNotInitialized = static_cast<OSStatus>(fourCharCode("!ini"));
constexpr OSStatus kAudioStatusAlreadyInitialized = static_cast<OSStatus>(fourCharCode("ini!"));
constexpr OSStatus kAudioStatusUnknownProperty = static_cast<OSStatus>(fourCharCode("pty?"));
constexpr OSStatus kAudioStatusBadPropertySize = static_cast<OSStatus>(fourCharCode("!siz"));
constexpr OSStatus kAudioStatusBadPropertyValue = static_cast<OSStatus>(fourCharCode("val?"));
constexpr OSStatus kAudioStatusFormatNotSupported = static_cast<OSStatus>(fourCharCode("fmt?"));
constexpr OSStatus kAudioStatusSessionNotActive = static_cast<OSStatus>(fourCharCode("!act"));
constexpr OSStatus kAudioStatusUnitNotInitialized = static_cast<OSStatus>(fourCharCode("!uin"));
constexpr OSStatus kAudioStatusNoDevice = static_cast<OSStatus>(fourCharCode("!dev"));

// --- audio session
using AudioSessionPropertyID = uint32_t;

// Session category; value 'medi' (4 bytes).
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioCategory = fourCharCode("acat");
// Listener only: the output route changed (device gone, come or switched).
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioRouteChange = fourCharCode("roch");
// float, 0..1; readable and listened to.
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareOutputVolume = fourCharCode("chov");
// float, seconds; written.
constexpr AudioSessionPropertyID kAudioSessionProperty_PreferredHardwareIOBufferDuration = fourCharCode("iobd");
// AudioStringRef; read. The reader owns the string.
constexpr AudioSessionPropertyID kAudioSessionProperty_AudioRoute = fourCharCode("rout");
// uint32_t; read.
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareOutputNumberChannels = fourCharCode("choc");
// double, Hz; read.
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareSampleRate = fourCharCode("chsr");
// float, seconds; read: from a render request's return until its first frame is heard.
constexpr AudioSessionPropertyID kAudioSessionProperty_CurrentHardwareOutputLatency = fourCharCode("colt");

constexpr uint32_t kAudioSessionCategory_MediaPlayback = fourCharCode("medi");

// A string handed to the reader of a property, who deletes it.
using AudioStringRef = std::string*;

// Interruption states.
constexpr uint32_t kAudioSessionBeginInterruption = 1;
constexpr uint32_t kAudioSessionEndInterruption = 0;

using AudioSessionInterruptionListener = void (*)(void* clientData, uint32_t interruptionState);
// data may be null (size 0) when the change carries no value.
using AudioSessionPropertyListener = void (*)(void* clientData, AudioSessionPropertyID property,
                                              uint32_t dataSize, const void* data);

// --- output unit
using AudioUnitPropertyID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;

constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;         // AudioStreamBasicDescription
constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;  // AURenderCallbackStruct
constexpr AudioUnitScope kAudioUnitScope_Input = 1;

constexpr uint32_t kAudioUnitType_Output = fourCharCode("auou");
constexpr uint32_t kAudioUnitSubType_RemoteIO = fourCharCode("rioc");
constexpr uint32_t kAudioUnitManufacturer_Apple = fourCharCode("appl");

struct AudioComponentDescription {
    uint32_t componentType;
    uint32_t componentSubType;
    uint32_t componentManufacturer;
    uint32_t componentFlags;
    uint32_t componentFlagsMask;
};

// Linear PCM, interleaved in one buffer unless the unit says otherwise.
constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 2;

struct AudioStreamBasicDescription {
    double mSampleRate;  // Hz
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// Packed interleaved linear PCM: 16-bit signed integers or 32-bit floats.
AudioStreamBasicDescription makeLinearPCMFormat(double sampleRate, uint32_t channels, uint32_t bytesPerSample);

// One buffer of a render request: mNumberChannels interleaved channels in mDataByteSize bytes.
struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer* mBuffers;  // mNumberBuffers entries
};

struct AudioTimeStamp {
    double mSampleTime;  // frames rendered by the unit before this request
};

using AudioUnitRenderActionFlags = uint32_t;

// Called on the unit's render thread for every request; must fill ioData and return 0 (any
// other status makes the unit play silence for that request).
using AURenderCallback = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* timeStamp, uint32_t busNumber,
                                      uint32_t numberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

}  // namespace platform
