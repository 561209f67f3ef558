// doriva-probe: tells why an input does or does not play, by opening and decoding it with
// the player's own decoder set up the way the player sets it up.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/FakeAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tools/probe/ProbeOptions.h"
#include "tools/probe/ProbeReport.h"

namespace {

using namespace qvplayer;
using probe::ProbeOptions;

constexpr int kExitOpened = 0;
constexpr int kExitNotOpened = 1;
constexpr int kExitUsage = 2;

// Lines go out one by one so that a live input shows progress and a reader sees whole lines.
void emit(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The decoder reads the output format when it opens a stream, so it must be set first. The
// output is a device-less one of the chosen format: the probe plays nothing.
void activateAudioOutput(const ProbeOptions& options) {
    QvAudioManagerImpl::setBackendFactory([rate = options.rate, channels = options.channels] {
        auto backend = std::make_shared<platform::FakeAudioBackend>();
        backend->setHardwareFormat(rate, channels);
        return backend;
    });
    QvAudioManager::audioManager()->activateAudioSession();
}

// Decodes until the position has moved the --decode seconds past where decoding began, or
// the input ends.
void decode(QvMovieDecoder& decoder, const ProbeOptions& options) {
    // Without a seek, decoding begins at the first picture (or sound, without video): streams
    // rarely start at 0, and live ones may lack a start time.
    std::optional<float> start;
    if (options.seek) {
        decoder.setPosition(*options.seek);
        start = decoder.position();
    }
    const QvFrameKind positionKind = decoder.validVideo() ? QvFrameKindVideo : QvFrameKindAudio;
    const float minDuration = options.minDuration.value_or(probe::defaultMinDuration(decoder.isNetwork()));
    // Frames of each kind, for the closing line of the readable report.
    size_t counts[4] = {};
    int calls = 0;
    const auto summarize = [&] {
        if (options.json) return;
        std::printf("Decoded:     %zu video, %zu audio, %zu artwork, %zu subtitle frames in %d calls; "
                    "position %.3f s%s\n",
                    counts[QvFrameKindVideo], counts[QvFrameKindAudio], counts[QvFrameKindArtwork],
                    counts[QvFrameKindSubtitle], calls, decoder.position(), decoder.isEOF() ? ", end of input" : "");
        std::fflush(stdout);
    };
    for (int batch = 0;; ++batch) {
        const auto frames = decoder.decodeFrames(minDuration);
        if (!frames) {
            return;  // neither video nor audio open
        }
        ++calls;
        for (const QvMovieFrameRef& frame : *frames) {
            const auto kind = static_cast<size_t>(frame->type());
            if (kind < std::size(counts)) ++counts[kind];
            if (!start && frame->type() == positionKind) {
                start = frame->position();
            }
            emit(options.json ? probe::frameJson(*frame, options.md5) : probe::frameText(*frame, options.md5));
        }
        if (options.batches) {
            const probe::BatchSummary summary{batch, frames->size(), decoder.position(), decoder.isEOF()};
            emit(options.json ? probe::batchJson(summary) : probe::batchText(summary));
        }
        if (decoder.isEOF() || (start && decoder.position() - *start >= *options.decodeSeconds)) {
            summarize();
            return;
        }
    }
}

// Ends the program when opening outlasts the timeout by a grace period. The decoder's interrupt
// callback ends opens that FFmpeg waits on, but not one blocked in the kernel (a FIFO without a
// writer, a stalled network file system).
class OpeningWatchdog {
public:
    OpeningWatchdog(double timeout, std::string program) {
        if (timeout <= 0) return;
        _thread = std::thread([this, timeout, program = std::move(program)] {
            std::unique_lock lock(_mutex);
            const auto limit = std::chrono::duration<double>(timeout + kGrace);
            if (_done.wait_for(lock, limit, [this] { return _finished; })) return;
            std::fprintf(stderr, "%s: gave up opening after %g s: the input did not answer\n", program.c_str(),
                         timeout);
            std::fflush(stdout);
            _exit(kExitNotOpened);
        });
    }
    ~OpeningWatchdog() { finish(); }
    OpeningWatchdog(const OpeningWatchdog&) = delete;
    OpeningWatchdog& operator=(const OpeningWatchdog&) = delete;

    void finish() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        if (_thread.joinable()) _thread.join();
    }

private:
    static constexpr double kGrace = 1.0;  // seconds for the interrupt callback to act first
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    std::thread _thread;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "doriva-probe";
    const probe::ParseResult parsed = probe::parseOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "%s: %s\n%s", program.c_str(), parsed.error.c_str(), probe::usageText(program).c_str());
        return kExitUsage;
    }
    const ProbeOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(probe::usageText(program).c_str(), stdout);
        return kExitOpened;
    }

    activateAudioOutput(options);

    auto decoder = std::make_shared<QvMovieDecoder>();
    decoder->setDisableDeinterlacing(options.noDeinterlace);
    const double timeout = options.timeout.value_or(probe::defaultTimeout(probe::isNetworkPath(options.path)));
    if (timeout > 0) {
        const std::shared_ptr<platform::Clock> clock = platform::Clock::shared();
        const double openingBegan = clock->now();
        decoder->setInterruptCallback([clock, openingBegan, timeout] { return clock->now() - openingBegan >= timeout; });
    }

    probe::OpenResult result;
    platform::Error error;
    OpeningWatchdog watchdog(timeout, program);
    result.opened = decoder->openFile(options.path, &error);
    watchdog.finish();
    if (!result.opened) {
        result.error = error;
    } else {
        decoder->setupVideoFrameFormat(options.format);
        if (options.audio && *options.audio >= static_cast<int64_t>(decoder->audioStreamsCount())) {
            std::fprintf(stderr, "%s: --audio %d: the input has %u audio streams\n%s", program.c_str(), *options.audio,
                         decoder->audioStreamsCount(), probe::usageText(program).c_str());
            return kExitUsage;
        }
        if (options.audio) {
            decoder->setSelectedAudioStream(*options.audio);
        }
        if (options.subtitle) {
            decoder->setSelectedSubtitleStream(*options.subtitle);
        }
    }

    if (options.json) {
        emit(probe::describeJson(*decoder, result));
    } else {
        std::fputs(probe::describeText(*decoder, result).c_str(), stdout);
        std::fflush(stdout);
    }
    if (result.opened && options.decodeSeconds) {
        decode(*decoder, options);
    }
    return result.opened ? kExitOpened : kExitNotOpened;
}
