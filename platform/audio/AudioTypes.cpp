/*
 * Builds the stream format record for packed interleaved linear PCM, deriving every byte and bit
 * count from the channel count and the sample width.
 */
#include "platform/audio/AudioTypes.h"

namespace platform {

AudioStreamBasicDescription makeLinearPCMFormat(double sampleRate, uint32_t channels, uint32_t bytesPerSample) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsPacked |
                          (bytesPerSample == 4 ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger);
    // Two channels of 4-byte samples give 8 bytes per frame and per packet, and 32 bits per
    // channel.
    format.mBytesPerFrame = channels * bytesPerSample;
    format.mBytesPerPacket = format.mBytesPerFrame;
    format.mFramesPerPacket = 1;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bytesPerSample * 8;
    return format;
}

}  // namespace platform
