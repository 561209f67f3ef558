// The manager's render path allocates nothing: every operator new of this executable counts
// on the calling thread while counting is on, around render calls only.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/audio/FakeAudioBackend.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "tests/support/TestSupport.h"

namespace {

// Replaces the executable's global operator new and delete with versions over malloc and free that
// can count, and uses them to check the audio render path. The test first proves that the counter
// works. For each buffer layout it then builds the manager, block and buffers uncounted, and
// switches counting on for the render calls alone. Switching it on does not reset the count, so
// the test sets it back to zero itself after each check.
thread_local bool counting = false;
thread_local int allocations = 0;

// operator new must not return null, even for size 0, where malloc may; hence the request for at
// least one byte.
void* allocate(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every non-aligned form, so that each allocation and its release pair up.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms report failure by returning null. They cannot go through allocate(), because
// its exception would end the program at noexcept.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The compiler may call the sized or the unsized form for the same object, so both are replaced.
// free() does not need the size.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using platform::AudioBuffer;
using platform::AudioBufferList;
using platform::FakeAudioBackend;
using qvplayer::QvAudioManagerImpl;

TEST(AudioRenderAllocation, TheRenderPathAllocatesNothing) {
    // The counter itself works.
    counting = true;
    delete new int(1);
    counting = false;
    // An ASSERT, because with a dead counter every zero below would pass without meaning anything.
    ASSERT_EQ(allocations, 1);
    allocations = 0;

    doriva::test::ConsoleCapture console;
    struct Case {
        const char* name;
        uint32_t bytesPerSample;
        uint32_t frames;
        std::vector<uint32_t> buffers;  // channels of each
        bool playing;
        bool block;
    };
    const Case cases[] = {
        {"16-bit interleaved", 2, 1024, {2}, true, true},
        {"float interleaved", 4, 1024, {2}, true, true},
        {"several one-channel buffers", 4, 512, {1, 1}, true, true},
        {"larger than the scratch buffer", 2, 6000, {2}, true, true},
        {"other width", 3, 256, {2}, true, true},
        {"paused", 2, 256, {2}, false, true},
        {"no block", 2, 256, {2}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backend = std::make_shared<FakeAudioBackend>();
        backend->setHardwareFormat(44100, 2, c.bytesPerSample);
        QvAudioManagerImpl manager(backend);
        ASSERT_TRUE(manager.activateAudioSession());
        if (c.playing) {
            ASSERT_TRUE(manager.play());
        }
        double phase = 0;
        int calls = 0;
        if (c.block) {
            manager.setOutputBlock([&](float* data, uint32_t frames, uint32_t channels) {
                ++calls;
                for (uint32_t k = 0; k < frames; ++k, phase += 0.06) {
                    for (uint32_t j = 0; j < channels; ++j) data[k * channels + j] = static_cast<float>(std::sin(phase));
                }
            });
        }
        std::vector<std::vector<uint8_t>> storage;
        std::vector<AudioBuffer> buffers;
        for (const uint32_t channels : c.buffers) {
            // Sizes are in bytes: 1024 frames of 2 channels at 2 bytes make one buffer of 4096,
            // and the two one-channel float buffers of 512 frames take 2048 each.
            storage.emplace_back(size_t{c.frames} * channels * c.bytesPerSample);
        }
        for (size_t i = 0; i < storage.size(); ++i) {
            buffers.push_back({c.buffers[i], static_cast<uint32_t>(storage[i].size()), storage[i].data()});
        }
        AudioBufferList list{static_cast<uint32_t>(buffers.size()), buffers.data()};

        counting = true;
        // The first request is counted like the other 19, so memory set up once on first use would
        // show too. The backend's own render() runs inside the count and must not allocate either.
        for (int request = 0; request < 20; ++request) backend->render(c.frames, &list);
        counting = false;
        EXPECT_EQ(allocations, 0);
        allocations = 0;
        EXPECT_EQ(calls > 0, c.playing && c.block);  // the paths under test did run
    }
}

}  // namespace
