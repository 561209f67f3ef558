// The shared audio manager's instance and the state rules that the decoder relies on.

#include <gtest/gtest.h>

#include <thread>

#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvAudioManagerImpl.h"

using namespace qvplayer;

namespace {

TEST(QvAudioManager, ConcurrentFirstCallsShareOneInstance) {
    std::shared_ptr<QvAudioManager> seen[8];
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = QvAudioManager::audioManager(); });
    for (auto& thread : threads) thread.join();
    for (const auto& manager : seen) EXPECT_EQ(manager, seen[0]);
    EXPECT_TRUE(std::dynamic_pointer_cast<QvAudioManagerImpl>(seen[0]));
}

TEST(QvAudioManager, ActivationReportsTheOutputFormat) {
    QvAudioManagerImpl manager;
    EXPECT_EQ(manager.samplingRate(), 0);
    EXPECT_EQ(manager.numOutputChannels(), 0u);
    EXPECT_FLOAT_EQ(manager.outputVolume(), 0.5f);
    EXPECT_FALSE(manager.playing());

    manager.setDeviceFormat(48000, 1);
    ASSERT_TRUE(manager.activateAudioSession());
    EXPECT_EQ(manager.samplingRate(), 48000);
    EXPECT_EQ(manager.numOutputChannels(), 1u);
    // A second activation touches nothing.
    manager.setDeviceFormat(44100, 2);
    EXPECT_TRUE(manager.activateAudioSession());
    EXPECT_EQ(manager.samplingRate(), 48000);

    EXPECT_TRUE(manager.play());
    EXPECT_TRUE(manager.play());
    EXPECT_TRUE(manager.playing());
    manager.pause();
    manager.pause();
    EXPECT_FALSE(manager.playing());

    int calls = 0;
    manager.setOutputBlock([&](float*, uint32_t, uint32_t) { ++calls; });
    ASSERT_TRUE(manager.outputBlock());
    manager.outputBlock()(nullptr, 0, 0);
    EXPECT_EQ(calls, 1);
    manager.setOutputBlock(nullptr);
    EXPECT_FALSE(manager.outputBlock());
}

}  // namespace
