#pragma once
// Shared media of the packet-path suites (remuxer, timeshift ring, recordings): short clips
// made with the ffmpeg CLI, a clip served as a live channel, and a file read back with the
// player's decoder.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/Error.h"
#include "qvplayer/QvMovieDecoder.h"
#include "tests/DecoderTestSupport.h"
#include "tests/support/HttpTestServer.h"

namespace doriva::test {

inline bool runFfmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

// The clips, each made on first use (a test process makes only those its test needs) in a temp
// folder of the process's own, removed at exit. Pictures are 160x90 at 25 a second, MPEG-2 with
// a keyframe each second unless said otherwise.
//   a.ts, b.ts      4 s with MP2, b's clock starting at 5000 s
//   jump.ts         a.ts then b.ts: a new segment's discontinuity
//   wrap.ts         8 s whose 33-bit MPEG-TS clock wraps 3.7 s in (it wraps at 95443.7 s)
//   live.ts         10 s with MP2
//   channel.ts      4 s with 48 kHz MP2, as a channel sends it
//   lossless.mkv    2 s of FFV1 alone, which MPEG-TS cannot carry
//   lossless-mp2.mkv  2 s of FFV1 + MP2
//   adpcm.wav       1 s of sound in a codec neither container takes
// Any other name is a path in the folder that is never made (a missing file).
struct PacketClips {
    std::filesystem::path folder;
    bool made = false;  // the folder is there and ffmpeg runs

    PacketClips() {
        folder = std::filesystem::temp_directory_path() / ("doriva-packet-clips-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        made = std::filesystem::is_directory(folder) && runFfmpeg("-version >/dev/null");
    }
    ~PacketClips() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    PacketClips(const PacketClips&) = delete;
    PacketClips& operator=(const PacketClips&) = delete;

    // The clip's path, made first when it is one of the clips above and not made yet.
    std::string path(const char* name) const {
        std::lock_guard<std::mutex> lock(_mutex);
        const std::string wanted = name;
        if (!std::filesystem::exists(folder / wanted) && !make(wanted)) ADD_FAILURE() << "ffmpeg could not make " << wanted;
        return (folder / wanted).string();
    }

private:
    bool make(const std::string& name) const {
        const std::string picture = "-f lavfi -i testsrc2=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 ";
        const std::string codecs = "-c:v mpeg2video -g 25 -bf 0 -c:a mp2 -b:a 64k ";
        const std::string channel = "-f lavfi -i testsrc=size=160x90:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 ";
        const std::string out = "'" + (folder / name).string() + "'";
        if (name == "a.ts") return runFfmpeg(picture + "-t 4 " + codecs + out);
        if (name == "b.ts") return runFfmpeg(picture + "-t 4 " + codecs + "-output_ts_offset 5000 " + out);
        if (name == "wrap.ts") return runFfmpeg(picture + "-t 8 " + codecs + "-output_ts_offset 95440 " + out);
        if (name == "live.ts") return runFfmpeg(picture + "-t 10 " + codecs + out);
        if (name == "channel.ts") return runFfmpeg(channel + "-t 4 -c:v mpeg2video -g 25 -bf 0 -c:a mp2 -f mpegts " + out);
        if (name == "lossless.mkv") return runFfmpeg("-f lavfi -i testsrc2=size=160x90:rate=25 -t 2 -c:v ffv1 " + out);
        if (name == "lossless-mp2.mkv") return runFfmpeg(channel + "-t 2 -c:v ffv1 -g 25 -c:a mp2 " + out);
        if (name == "adpcm.wav") {
            return runFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 -c:a adpcm_ms " + out);
        }
        if (name == "jump.ts") {
            std::ofstream joined(folder / name, std::ios::binary);
            for (const char* part : {"a.ts", "b.ts"}) {
                if (!std::filesystem::exists(folder / part) && !make(part)) return false;
                std::ifstream in(folder / part, std::ios::binary);
                joined << in.rdbuf();
            }
            return static_cast<bool>(joined.flush());
        }
        return true;  // not a clip: a path that stays missing
    }

    mutable std::mutex _mutex;
};

// Made on first use.
inline const PacketClips& packetClips() {
    static const PacketClips made;
    return made;
}

// A clip served over loopback HTTP as a live server does: its bytes, all at once or a little at
// a time, then the connection held open without a length (so that a recording of it runs until
// it is stopped) until the viewer hangs up, the test lets go, or 30 s pass. A viewer that hangs
// up frees the server for the next connection.
class LiveChannel {
public:
    enum class Pace { AllAtOnce, Trickle };

    explicit LiveChannel(const std::filesystem::path& file, Pace pace = Pace::AllAtOnce) {
        std::ifstream input(file, std::ios::binary);
        _bytes.assign(std::istreambuf_iterator<char>(input), {});
        _server.route("/live.ts", [this, pace](int client, const std::string&) {
            constexpr size_t kChunk = 188 * 40;  // bytes: whole transport packets
            sendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            if (pace == Pace::AllAtOnce) sendAll(client, _bytes);
            for (size_t at = 0; pace == Pace::Trickle && at < _bytes.size() && !hungUp(client); at += kChunk) {
                sendAll(client, _bytes.substr(at, kChunk));
                if (released(std::chrono::milliseconds(25))) return;
            }
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!hungUp(client) && std::chrono::steady_clock::now() < giveUp) {
                if (released(std::chrono::milliseconds(20))) return;
            }
        });
    }
    ~LiveChannel() { release(); }
    LiveChannel(const LiveChannel&) = delete;
    LiveChannel& operator=(const LiveChannel&) = delete;

    void release() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _released.notify_all();
    }
    std::string url() const { return _server.url("/live.ts"); }

private:
    static bool hungUp(int client) {
        pollfd waiting{client, POLLIN, 0};
        char byte;
        return poll(&waiting, 1, 0) > 0 && recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    bool released(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(_mutex);
        return _released.wait_for(lock, wait, [this] { return _done; });
    }

    std::string _bytes;
    std::mutex _mutex;
    std::condition_variable _released;
    bool _done = false;
    HttpTestServer _server;  // last: its thread stops before the rest goes
};

// The positions of the pictures among the frames, in decoding order.
inline std::vector<double> picturePositions(const std::vector<qvplayer::QvMovieFrameRef>& frames) {
    std::vector<double> positions;
    for (const auto& frame : frames) {
        if (frame->type() == qvplayer::QvFrameKindVideo) positions.push_back(frame->position());
    }
    return positions;
}

inline bool onlyGrows(const std::vector<double>& positions) {
    return std::adjacent_find(positions.begin(), positions.end(),
                              [](double before, double after) { return after <= before; }) == positions.end();
}

// The largest step forward between two pictures in a row (0 for fewer than two).
inline double largestGap(const std::vector<double>& positions) {
    double largest = 0;
    for (size_t i = 1; i < positions.size(); ++i) largest = std::max(largest, positions[i] - positions[i - 1]);
    return largest;
}

// What a file (or any opened input) holds, decoded to its end with the player's decoder.
struct ReadBack {
    bool opened = false;
    bool reachedEnd = false;       // the end, with no read error
    std::vector<double> pictures;  // positions, seconds, in decoding order
    double largestGap = 0;         // seconds between two pictures
    bool growing = true;

    double span() const { return pictures.size() < 2 ? 0 : pictures.back() - pictures.front(); }
};

// Decodes a decoder the caller opened to its end; fails the test when the end does not come
// in time.
inline ReadBack readBack(qvplayer::QvMovieDecoder& decoder, std::chrono::seconds deadline = std::chrono::seconds(30)) {
    ReadBack result;
    result.opened = true;
    std::vector<qvplayer::QvMovieFrameRef> frames;
    const auto giveUp = std::chrono::steady_clock::now() + deadline;
    for (int call = 0; call < 10000 && !decoder.isEOF() && std::chrono::steady_clock::now() < giveUp; ++call) {
        auto decoded = decoder.decodeFrames(0.1f);
        if (!decoded) break;
        frames.insert(frames.end(), decoded->begin(), decoded->end());
    }
    EXPECT_TRUE(decoder.isEOF()) << "the end of the input never came";
    result.reachedEnd = decoder.isEOF() && decoder.readError() == 0;
    result.pictures = picturePositions(frames);
    result.largestGap = largestGap(result.pictures);
    result.growing = onlyGrows(result.pictures);
    return result;
}

inline ReadBack readBack(const std::filesystem::path& file) {
    qvplayer::QvMovieDecoder decoder;
    platform::Error error;
    if (!decoder.openFile(file.string(), &error)) {
        ADD_FAILURE() << "cannot open " << file << ": " << error.localizedDescription;
        return {};
    }
    return readBack(decoder);
}

}  // namespace doriva::test
