// decoder_bench: how fast QvMovieDecoder::decodeFrames turns a 1080p H.264 + AAC file into
// frames, next to FFmpeg decoding the same file with nothing else to do.
//
// usage: decoder_bench [--rounds N] [--cache DIR]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BareDecodeLoop.h"
#include "bench/BenchFixture.h"
#include "bench/PhaseRunner.h"
#include "platform/audio/FakeAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "qvplayer/QvMovieDecoder.h"

namespace {

using namespace qvplayer;
using bench::PhaseResult;

constexpr float kFileMinDuration = 0.1f;  // seconds per call, what the player asks for files
constexpr double kOutputRate = 44100;     // Hz
constexpr uint32_t kOutputChannels = 2;
constexpr double kYuvTarget = 0.90;       // share of the bare loop's rate

// Decodes the whole file once in the given layout and counts what comes out. `ok` stays false when
// the file cannot be opened, which makes main stop.
PhaseResult decoderPhase(const std::string& path, QvVideoFormat layout) {
    PhaseResult result;
    auto decoder = std::make_shared<QvMovieDecoder>();
    platform::Error error;
    if (!decoder->openFile(path, &error)) {
        std::fprintf(stderr, "decoder: %s\n", error.localizedDescription.c_str());
        return result;
    }
    if (!decoder->setupVideoFrameFormat(layout)) {
        std::fprintf(stderr, "decoder: layout %d refused\n", static_cast<int>(layout));
    }
    const auto clock = platform::Clock::shared();
    // The clock starts after opening and choosing the layout, so only the decodeFrames calls and
    // the counting are timed.
    const double began = clock->now();
    while (!decoder->isEOF()) {
        const auto frames = decoder->decodeFrames(kFileMinDuration);
        if (!frames) {
            break;
        }
        for (const QvMovieFrameRef& frame : *frames) {
            // Frames of other kinds are passed over and counted nowhere.
            if (frame->type() == QvFrameKindVideo) {
                ++result.videoFrames;
            } else if (frame->type() == QvFrameKindAudio) {
                ++result.audioFrames;
            }
        }
    }
    result.seconds = clock->now() - began;
    result.ok = true;
    return result;
}

// One line of the result table. `best` starts with `ok` false, which marks that no round has been
// kept yet.
struct Phase {
    const char* name;
    std::function<PhaseResult()> run;
    PhaseResult best;  // fastest round; peak memory is the largest of all rounds
};

// A result without measured time gives 0 instead of a division by zero, so it can never win as the
// best round.
double framesPerSecond(const PhaseResult& result) {
    return result.seconds > 0 ? static_cast<double>(result.videoFrames) / result.seconds : 0;
}

void printHeader(const std::string& path, int rounds) {
    std::printf(
        "Doriva TV decoder benchmark\n"
        "input:  %s\n"
        "        10 s of 1920x1080 25 fps H.264 (yuv420p, B-frames) + 48 kHz stereo AAC\n"
        "build:  %s%s\n"
        "audio:  output %.0f Hz, %u channels; the decoder resamples to it as in the player\n"
        "rounds: %d, phases interleaved, each round of each phase in its own process\n"
        "\n"
        "phases:\n"
        "  bare loop    FFmpeg send/receive of the video and audio streams, nothing else, threads 1:\n"
        "               the limit\n"
        "  yuv          decodeFrames(%.1f) until the end, planar YUV frames (what the GL view asks)\n"
        "  rgb          the same with RGB24 frames (picture conversion and copy)\n"
        "figures:\n"
        "  video fps    video frames per second of decoding time (opening excluded), best round\n"
        "  vs bare      that rate divided by the bare loop's\n"
        "  frames       video / audio frames delivered in a round\n"
        "  peak MiB     peak resident memory (VmHWM) of the phase's process, largest round\n"
        "\n",
        path.c_str(), DORIVA_BENCH_BUILD_TYPE[0] ? DORIVA_BENCH_BUILD_TYPE : "(no build type)",
        std::strcmp(DORIVA_BENCH_BUILD_TYPE, "Release") == 0 ? "" : "  -- not Release: figures mean little",
        kOutputRate, kOutputChannels, rounds, kFileMinDuration);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::string cache = DORIVA_BENCH_FIXTURE_DIR;
    for (int i = 1; i < argc; ++i) {
        // A flag that comes last, without its value, matches neither branch and ends in the usage
        // text. A value that is no number reads as 0 and is turned down by the check on rounds.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
            cache = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--cache DIR]\n", argv[0]);
            return 2;
        }
    }
    if (rounds < 1) {
        std::fprintf(stderr, "--rounds needs a count >= 1\n");
        return 2;
    }
    // The input is made before any phase starts, so a first run that has to encode it shows the
    // same figures as later ones.
    const auto path = bench::ensureFixture(cache);
    if (!path) {
        return 1;
    }

    // The decoder's diagnostics would bury the figures; failures still reach stderr.
    av_log_set_level(AV_LOG_ERROR);
    platform::setConsoleLogSink([](const std::string&) {});
    // The decoder reads the output format when it opens the audio stream; a device-less
    // output of that format stands in for the device.
    QvAudioManagerImpl::setBackendFactory([] {
        // The factory is set before the session is activated below, so that activation finds this
        // backend. The format given here is also the one that printHeader reports.
        auto backend = std::make_shared<platform::FakeAudioBackend>();
        backend->setHardwareFormat(kOutputRate, kOutputChannels);
        return backend;
    });
    QvAudioManager::audioManager()->activateAudioSession();

    printHeader(*path, rounds);
    // The order counts: entry 0 is the reference for all ratios and entry 1 is the one held
    // against the target. The lambdas refer to `path`, which lives until main returns.
    std::vector<Phase> phases = {
        {"bare loop", [&] { return bench::bareDecodeLoop(*path); }, {}},
        {"yuv", [&] { return decoderPhase(*path, QvVideoFormatYUV); }, {}},
        {"rgb", [&] { return decoderPhase(*path, QvVideoFormatRGB); }, {}},
    };
    // Rounds are the outer loop, so the phases take turns and a slow spell of the machine falls on
    // all of them instead of on one.
    for (int round = 0; round < rounds; ++round) {
        for (Phase& phase : phases) {
            // A process of its own gives each run a peak memory figure that earlier runs have not
            // raised.
            const PhaseResult result = bench::runIsolated(phase.run);
            if (!result.ok) {
                std::fprintf(stderr, "phase %s failed\n", phase.name);
                return 1;
            }
            // Speed and memory are kept apart: after rounds of 300 fps with 80 MiB and 320 fps
            // with 70 MiB the table shows 320 fps and 80 MiB. The peak is worked out first because
            // the assignment below overwrites it.
            const int64_t peak = std::max(phase.best.peakKiB, result.peakKiB);
            // The test of `ok` lets the first round in whatever its rate.
            if (!phase.best.ok || framesPerSecond(result) > framesPerSecond(phase.best)) {
                phase.best = result;
            }
            phase.best.peakKiB = peak;
        }
    }

    const double bareFps = framesPerSecond(phases[0].best);
    std::printf("%-10s %10s %8s %14s %9s\n", "phase", "video fps", "vs bare", "frames v/a", "peak MiB");
    for (const Phase& phase : phases) {
        const double fps = framesPerSecond(phase.best);
        // The bare loop is divided by itself and so reads 1.000.
        std::printf("%-10s %10.1f %8.3f %8lld/%-5lld %9.1f\n", phase.name, fps, bareFps > 0 ? fps / bareFps : 0,
                    static_cast<long long>(phase.best.videoFrames), static_cast<long long>(phase.best.audioFrames),
                    phase.best.peakKiB / 1024.0);
    }
    // With 400 fps bare and 372 fps for yuv the ratio is 0.930 and the target is met. A missed
    // target changes the text only; the exit status stays 0.
    const double yuvRatio = bareFps > 0 ? framesPerSecond(phases[1].best) / bareFps : 0;
    std::printf("\ntarget: yuv at least %.2f of the bare loop: %.3f, %s\n", kYuvTarget, yuvRatio,
                yuvRatio >= kYuvTarget ? "met" : "NOT met");
    // Rates compare fairly only when the phases handled the same number of pictures, so a
    // difference is pointed out.
    for (size_t i = 1; i < phases.size(); ++i) {
        if (phases[i].best.videoFrames != phases[0].best.videoFrames) {
            std::printf("warning: %s delivered %lld video frames, the bare loop decoded %lld\n", phases[i].name,
                        static_cast<long long>(phases[i].best.videoFrames),
                        static_cast<long long>(phases[0].best.videoFrames));
        }
    }
    std::printf("peak memory of this (parent) process: %.1f MiB\n", bench::peakResidentKiB() / 1024.0);
    return 0;
}
