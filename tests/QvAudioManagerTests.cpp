// The shared audio manager's instance. (The manager's behaviour: AudioManagerImplTests.cpp.)

#include <gtest/gtest.h>

#include <thread>

#include "qvplayer/QvAudioManager.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "tests/DecoderTestSupport.h"

using namespace qvplayer;

namespace {

TEST(QvAudioManager, ConcurrentFirstCallsShareOneInstanceWithTheChosenBackend) {
    const auto backend = doriva::test::fakeAudioBackend();
    std::shared_ptr<QvAudioManager> seen[8];
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = QvAudioManager::audioManager(); });
    for (auto& thread : threads) thread.join();
    for (const auto& manager : seen) EXPECT_EQ(manager, seen[0]);

    const auto impl = std::dynamic_pointer_cast<QvAudioManagerImpl>(seen[0]);
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->backend(), backend);
    // The backend is picked once, at first use.
    EXPECT_FALSE(QvAudioManagerImpl::setBackendFactory([] { return std::make_shared<platform::FakeAudioBackend>(); }));
    EXPECT_EQ(std::dynamic_pointer_cast<QvAudioManagerImpl>(QvAudioManager::audioManager())->backend(), backend);
}

TEST(QvAudioManager, ReactivationPicksUpANewOutputFormat) {
    // What the decoder suites rely on between tests.
    doriva::test::activateAudioOutput(48000, 1);
    doriva::test::activateAudioOutput(44100, 2);
    const auto manager = QvAudioManager::audioManager();
    EXPECT_EQ(manager->samplingRate(), 44100);
    EXPECT_EQ(manager->numOutputChannels(), 2u);
}

}  // namespace
