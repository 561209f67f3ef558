// The audio manager's render path and the output block's hand-over between the main thread
// and the render thread. Everything reached from renderCallback runs on the real-time render
// thread: no allocation, no lock, no I/O.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/audio/VectorOps.h"
#include "qvplayer/QvAudioManagerImpl.h"

namespace qvplayer {

using namespace platform;

namespace {

constexpr float kInt16Scale = 32767.0f;
// Block samples beyond +-1.0 are clamped to full scale rather than wrapped by the conversion.
constexpr float kInt16Low = -32767.0f;
constexpr float kInt16High = 32767.0f;
constexpr float kZero = 0.0f;  // adding it copies, and turns -0.0 into 0.0

}  // namespace

OSStatus renderCallback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t,
                        uint32_t numberFrames, AudioBufferList* ioData) {
    static_cast<QvAudioManagerImpl*>(refCon)->renderFrames(numberFrames, ioData);
    return kAudioStatusNoError;
}

bool QvAudioManagerImpl::renderFrames(uint32_t numFrames, AudioBufferList* ioData) {
    for (uint32_t i = 0; i < ioData->mNumberBuffers; ++i) {
        if (ioData->mBuffers[i].mData) std::memset(ioData->mBuffers[i].mData, 0, ioData->mBuffers[i].mDataByteSize);
    }
    if (!_playing.load()) return false;

    _renderEpoch.fetch_add(1);  // odd: a request runs and may hold the block it loads next
    const QvAudioOutputBlock* const block = _renderBlock.load();
    if (block) {
        const uint32_t numChannels = _numOutputChannels.load();
        const uint32_t bytesPerSample = _numBytesPerSample.load();
        // Requests larger than the scratch buffer are served in parts, each a whole number of
        // frames. A frame wider than the whole buffer cannot be served: it stays silent.
        const uint32_t partFrames = numChannels == 0 ? numFrames : kScratchSamples / numChannels;
        if (partFrames > 0) {
            for (uint32_t offset = 0; offset < numFrames; offset += partFrames) {
                const uint32_t frames = std::min(partFrames, numFrames - offset);
                renderPart(*block, offset, frames, numChannels, bytesPerSample, ioData);
            }
        }
    }
    _renderEpoch.fetch_add(1);  // even: this request no longer holds any block
    return false;
}

void QvAudioManagerImpl::renderPart(const QvAudioOutputBlock& block, uint32_t offset, uint32_t numFrames,
                                    uint32_t numChannels, uint32_t bytesPerSample, AudioBufferList* ioData) {
    float* const outData = _outData.get();
    block(outData, numFrames, numChannels);

    if (bytesPerSample != 2 && bytesPerSample != 4) return;  // the buffers stay zero
    if (bytesPerSample == 2) {
        const size_t count = size_t{numFrames} * numChannels;
        vDSP_vsmul(outData, 1, &kInt16Scale, outData, 1, count);
        vDSP_vclip(outData, 1, &kInt16Low, &kInt16High, outData, 1, count);
    }

    for (uint32_t i = 0; i < ioData->mNumberBuffers; ++i) {
        const AudioBuffer& buffer = ioData->mBuffers[i];
        const uint32_t bufferChannels = buffer.mNumberChannels;
        if (bufferChannels == 0 || !buffer.mData) continue;
        // Never past the buffer's end, whatever the request said.
        const uint32_t capacity = buffer.mDataByteSize / (bufferChannels * bytesPerSample);
        if (capacity <= offset) continue;
        const uint32_t frames = std::min(numFrames, capacity - offset);
        if (bufferChannels == numChannels) {
            // The usual single interleaved buffer: the layouts match, so all channels at once.
            const size_t count = size_t{frames} * numChannels;
            const size_t first = size_t{offset} * numChannels;
            if (bytesPerSample == 2) {
                vDSP_vfix16(outData, 1, static_cast<int16_t*>(buffer.mData) + first, 1, count);
            } else {
                vDSP_vsadd(outData, 1, &kZero, static_cast<float*>(buffer.mData) + first, 1, count);
            }
            continue;
        }
        // Channel j of every buffer comes from channel j of the block; a buffer channel the
        // block does not have stays silent.
        const uint32_t channels = std::min(bufferChannels, numChannels);
        for (uint32_t j = 0; j < channels; ++j) {
            const size_t first = size_t{offset} * bufferChannels + j;
            if (bytesPerSample == 2) {
                vDSP_vfix16(outData + j, numChannels, static_cast<int16_t*>(buffer.mData) + first, bufferChannels,
                            frames);
            } else {
                vDSP_vsadd(outData + j, numChannels, &kZero, static_cast<float*>(buffer.mData) + first,
                           bufferChannels, frames);
            }
        }
    }
}

QvAudioOutputBlock QvAudioManagerImpl::outputBlock() const {
    std::lock_guard<std::mutex> lock(_blockMutex);
    return _outputBlock ? *_outputBlock : QvAudioOutputBlock();
}

void QvAudioManagerImpl::setOutputBlock(QvAudioOutputBlock block) {
    auto fresh = block ? std::make_unique<const QvAudioOutputBlock>(std::move(block)) : nullptr;
    {
        std::lock_guard<std::mutex> lock(_blockMutex);
        _renderBlock.store(fresh.get());
        std::unique_ptr<const QvAudioOutputBlock> old = std::exchange(_outputBlock, std::move(fresh));
        if (old) _retiredBlocks.push_back({std::move(old), _renderEpoch.load()});
    }
    releaseRetiredBlocks();
}

void QvAudioManagerImpl::releaseRetiredBlocks() {
    // A block retired while the counter was even was taken by no running request; one retired
    // while it was odd is free once the counter has moved on.
    std::vector<RetiredBlock> released;
    {
        std::lock_guard<std::mutex> lock(_blockMutex);
        const uint64_t now = _renderEpoch.load();
        const auto firstFree = std::stable_partition(
            _retiredBlocks.begin(), _retiredBlocks.end(),
            [now](const RetiredBlock& r) { return r.epoch % 2 == 1 && r.epoch == now; });
        std::move(firstFree, _retiredBlocks.end(), std::back_inserter(released));
        _retiredBlocks.erase(firstFree, _retiredBlocks.end());
    }
    // Destroyed outside the lock: a block's captures (the player) may call back in.
}

}  // namespace qvplayer
