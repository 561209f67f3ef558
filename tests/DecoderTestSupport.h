#pragma once
// Shared set-up of the decoder suites: the audio output that decoding converts to, and a
// decode-to-the-end loop.

#include <gtest/gtest.h>

#include <memory>

#include "platform/audio/FakeAudioBackend.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "platform/ui/Image.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tests/support/TestSupport.h"

namespace doriva::test {

// The device-less backend of the shared audio manager in the decoder suites. Call before
// anything else touches the shared manager (activateAudioOutput does).
inline std::shared_ptr<platform::FakeAudioBackend> fakeAudioBackend() {
    static const auto backend = std::make_shared<platform::FakeAudioBackend>();
    qvplayer::QvAudioManagerImpl::setBackendFactory([] { return backend; });  // no effect once made
    return backend;
}

// Activates the shared audio manager with the given output format (re-activating when it
// changes), as the player does before it opens a decoder.
inline void activateAudioOutput(double samplingRate = 44100, uint32_t channels = 2) {
    const auto backend = fakeAudioBackend();
    auto manager = std::dynamic_pointer_cast<qvplayer::QvAudioManagerImpl>(
        qvplayer::QvAudioManager::audioManager());
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->backend(), backend) << "the shared audio manager was made before the fake backend was chosen";
    if (manager->samplingRate() != samplingRate || manager->numOutputChannels() != channels) {
        manager->deactivateAudioSession();
        backend->setHardwareFormat(samplingRate, channels);
    }
    ASSERT_TRUE(manager->activateAudioSession());
    ASSERT_EQ(manager->samplingRate(), samplingRate);
    ASSERT_EQ(manager->numOutputChannels(), channels);
}

// Every frame up to the end of the input; fails the test if the end never comes.
inline std::vector<qvplayer::QvMovieFrameRef> decodeToEnd(qvplayer::QvMovieDecoder& decoder,
                                                          float minDuration = 0.1f) {
    std::vector<qvplayer::QvMovieFrameRef> all;
    for (int call = 0; call < 10000 && !decoder.isEOF(); ++call) {
        auto frames = decoder.decodeFrames(minDuration);
        if (!frames) break;
        all.insert(all.end(), frames->begin(), frames->end());
    }
    EXPECT_TRUE(decoder.isEOF());
    return all;
}

template <typename Frame>
std::vector<std::shared_ptr<Frame>> framesOf(const std::vector<qvplayer::QvMovieFrameRef>& frames,
                                             qvplayer::QvFrameKind kind) {
    std::vector<std::shared_ptr<Frame>> found;
    for (const auto& frame : frames) {
        if (frame->type() == kind) found.push_back(std::dynamic_pointer_cast<Frame>(frame));
    }
    return found;
}

}  // namespace doriva::test
