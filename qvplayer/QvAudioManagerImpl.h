#pragma once
// The shared audio manager. Until a device backend is attached it stands for an output of a
// fixed format that plays nothing: activation reports that format, play and pause only
// change state. The format can be chosen before activation (tools and tests do).

#include <atomic>
#include <mutex>

#include "qvplayer/QvAudioManager.h"

namespace qvplayer {

class QvAudioManagerImpl final : public QvAudioManager {
public:
    // The format the next activation reports. Main thread, before activation.
    void setDeviceFormat(double samplingRate, uint32_t numOutputChannels);

    bool activateAudioSession() override;
    void deactivateAudioSession() override;
    bool play() override;
    void pause() override;

    uint32_t numOutputChannels() const override { return _numOutputChannels.load(); }
    double samplingRate() const override { return _samplingRate.load(); }
    uint32_t numBytesPerSample() const override { return _numBytesPerSample.load(); }
    float outputVolume() const override { return _outputVolume.load(); }
    bool playing() const override { return _playing.load(); }
    std::string audioRoute() const override;

    QvAudioOutputBlock outputBlock() const override;
    void setOutputBlock(QvAudioOutputBlock block) override;

private:
    // --- main thread only
    double _deviceSamplingRate = 44100;  // Hz
    uint32_t _deviceChannels = 2;
    bool _activated = false;

    // --- atomic
    std::atomic<uint32_t> _numOutputChannels{0};
    std::atomic<double> _samplingRate{0};
    std::atomic<uint32_t> _numBytesPerSample{0};
    std::atomic<float> _outputVolume{0.5f};
    std::atomic<bool> _playing{false};

    // --- protected by _blockMutex
    mutable std::mutex _blockMutex;
    std::shared_ptr<const QvAudioOutputBlock> _outputBlock;
};

}  // namespace qvplayer
