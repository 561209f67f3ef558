// The decoder on bytes in memory, each input given at most about a second: open, the
// information dictionary, a few decoding rounds, a seek, more decoding, close. An input in
// memory opens nothing further, so no input reaches a file or the network.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/audio/FakeAudioBackend.h"
#include "platform/foundation/ConsoleLog.h"
#include "qvplayer/QvAudioManagerImpl.h"
#include "qvplayer/QvMovieDecoder.h"

using namespace qvplayer;

namespace {

constexpr auto kBudget = std::chrono::milliseconds(1000);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(std::getenv("DORIVA_FUZZ_VERBOSE") ? AV_LOG_INFO : AV_LOG_QUIET);
    if (!std::getenv("DORIVA_FUZZ_VERBOSE")) platform::setConsoleLogSink([](const std::string&) {});
    // Sound goes to a device that only counts, in the shape of a common output.
    QvAudioManagerImpl::setBackendFactory([] {
        auto backend = std::make_shared<platform::FakeAudioBackend>();
        backend->setHardwareFormat(48000, 2);
        return backend;
    });
    QvAudioManager::audioManager()->activateAudioSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + kBudget;
    QvMovieDecoder decoder;
    decoder.setInterruptCallback([deadline] { return std::chrono::steady_clock::now() > deadline; });

    if (!decoder.openData(std::vector<uint8_t>(data, data + size), "fuzz-input", nullptr)) return 0;
    decoder.info();
    decoder.startTime();
    decoder.videoStreamFormatName();
    if (decoder.subtitleStreamsCount() > 0) decoder.setSelectedSubtitleStream(0);
    for (int round = 0; round < 3 && !decoder.isEOF(); ++round) decoder.decodeFrames(0.1f);
    const float duration = decoder.duration();
    decoder.setPosition(duration > 0 && duration < 1e6f ? duration / 2 : 0.5f);
    decoder.decodeFrames(0.1f);
    if (decoder.audioStreamsCount() > 1) {
        decoder.setSelectedAudioStream(1);
        decoder.decodeFrames(0.1f);
    }
    decoder.closeFile();
    return 0;
}
