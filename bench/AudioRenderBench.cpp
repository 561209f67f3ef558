// audio_render_bench: nanoseconds per rendered frame of the audio manager's render path (zero
// fill, the output block copying prepared floats into the scratch buffer, conversion into the
// unit's buffer) for 1024-frame stereo requests, 16-bit and float, next to a bare loop that
// only copies the same floats into the unit's buffer, which is the limit.
//
// usage: audio_render_bench [--requests N]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/FakeAudioBackend.h"
#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvAudioManagerImpl.h"

namespace {

constexpr uint32_t kFrames = 1024;   // per request, what 0.0232 s asks for at 44.1 kHz
constexpr uint32_t kChannels = 2;
constexpr int kRounds = 7;           // the best round counts

// Best nanoseconds per frame over kRounds rounds of `requests` calls.
double nanosecondsPerFrame(int requests, const std::function<void()>& request) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < requests; ++i) request();
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / (double(requests) * kFrames));
    }
    return best;
}

double managerPath(int requests, uint32_t bytesPerSample, const std::vector<float>& source) {
    const auto backend = std::make_shared<platform::FakeAudioBackend>();
    backend->setHardwareFormat(44100, kChannels, bytesPerSample);
    qvplayer::QvAudioManagerImpl manager(backend);
    if (!manager.play()) return -1;
    manager.setOutputBlock([&source](float* data, uint32_t frames, uint32_t channels) {
        std::memcpy(data, source.data(), sizeof(float) * frames * channels);
    });
    std::vector<uint8_t> out(size_t{kFrames} * kChannels * bytesPerSample);
    platform::AudioBuffer buffer{kChannels, static_cast<uint32_t>(out.size()), out.data()};
    platform::AudioBufferList list{1, &buffer};
    const double result = nanosecondsPerFrame(requests, [&] { backend->render(kFrames, &list); });
    manager.pause();
    return result;
}

double bareCopy(int requests, const std::vector<float>& source) {
    std::vector<float> out(size_t{kFrames} * kChannels);
    return nanosecondsPerFrame(requests, [&] {
        std::memcpy(out.data(), source.data(), sizeof(float) * out.size());
        asm volatile("" : : "r"(out.data()) : "memory");  // keep the copy
    });
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 20000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
            requests = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--requests N]\n", argv[0]);
            return 2;
        }
    }
    if (requests < 1) {
        std::fprintf(stderr, "--requests needs a count >= 1\n");
        return 2;
    }
    platform::setConsoleLogSink([](const std::string&) {});  // activation's log lines

    std::vector<float> source(size_t{kFrames} * kChannels);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.8f * static_cast<float>(std::sin(0.031 * double(i)));

    const double bare = bareCopy(requests, source);
    const double int16 = managerPath(requests, 2, source);
    const double float32 = managerPath(requests, 4, source);
    if (int16 < 0 || float32 < 0) {
        std::fprintf(stderr, "the manager did not start\n");
        return 1;
    }
    std::printf("audio render, %u-frame stereo requests, %d per round, best of %d (%s build)\n", kFrames, requests,
                kRounds, DORIVA_BENCH_BUILD_TYPE);
    std::printf("%-14s %12s %10s\n", "path", "ns/frame", "vs bare");
    std::printf("%-14s %12.3f %10s\n", "bare copy", bare, "1.00");
    std::printf("%-14s %12.3f %10.2f\n", "16-bit", int16, int16 / bare);
    std::printf("%-14s %12.3f %10.2f\n", "float", float32, float32 / bare);
    return 0;
}
