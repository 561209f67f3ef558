#include "qvplayer/QvAudioManager.h"

#include <mutex>

#include "qvplayer/QvAudioManagerImpl.h"

namespace qvplayer {

std::shared_ptr<QvAudioManager> QvAudioManager::audioManager() {
    static std::once_flag once;
    static std::shared_ptr<QvAudioManager> shared;
    std::call_once(once, [] { shared = std::make_shared<QvAudioManagerImpl>(); });
    return shared;
}

void QvAudioManagerImpl::setDeviceFormat(double samplingRate, uint32_t numOutputChannels) {
    _deviceSamplingRate = samplingRate;
    _deviceChannels = numOutputChannels;
}

bool QvAudioManagerImpl::activateAudioSession() {
    if (_activated) return true;
    _samplingRate = _deviceSamplingRate;
    _numOutputChannels = _deviceChannels;
    _numBytesPerSample = 4;
    _activated = true;
    return true;
}

void QvAudioManagerImpl::deactivateAudioSession() {
    pause();
    _activated = false;
}

bool QvAudioManagerImpl::play() {
    if (!_playing) {
        if (!activateAudioSession()) return false;
        _playing = true;
    }
    return _playing;
}

void QvAudioManagerImpl::pause() { _playing = false; }

std::string QvAudioManagerImpl::audioRoute() const { return std::string(); }

QvAudioOutputBlock QvAudioManagerImpl::outputBlock() const {
    std::lock_guard<std::mutex> lock(_blockMutex);
    return _outputBlock ? *_outputBlock : QvAudioOutputBlock();
}

void QvAudioManagerImpl::setOutputBlock(QvAudioOutputBlock block) {
    auto copy = block ? std::make_shared<const QvAudioOutputBlock>(std::move(block)) : nullptr;
    std::lock_guard<std::mutex> lock(_blockMutex);
    _outputBlock = std::move(copy);
}

}  // namespace qvplayer
