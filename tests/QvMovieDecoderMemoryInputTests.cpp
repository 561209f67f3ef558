// Bytes held in memory, opened through the decoder's own I/O context: they decode as the file
// does, open nothing further (not a local file, not a URL they name), and reading them ends
// when the interrupt callback says so.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "qvplayer/QvInputGuard.h"
#include "tests/DecoderTestSupport.h"
#include "tests/support/LoopbackServer.h"

using namespace qvplayer;
using doriva::test::ConsoleCapture;
using doriva::test::fixturePath;
using doriva::test::LoopbackServer;
using doriva::test::readRequest;
using doriva::test::sendAll;

namespace {

// The tests hand whole files or playlist text to QvMovieDecoder::openData as byte vectors and
// compare the outcome with openFile on the same fixture. The name given with the bytes comes back
// from path() and is not a file to open. For playlists, a loopback server counts requests to show
// that a refused URL is never contacted. The interrupt callback is set before openData, because it
// is consulted during opening as well as in later reads.
std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> textBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

size_t countOf(const std::vector<QvMovieFrameRef>& frames, QvFrameKind kind) {
    size_t count = 0;
    // The comparison adds 1 for a frame of the wanted kind and 0 for another.
    for (const auto& frame : frames) count += frame->type() == kind;
    return count;
}

class MemoryInputTest : public ::testing::Test {
protected:
    // Runs before each test body, so the audio output is active before a decoder opens.
    void SetUp() override { doriva::test::activateAudioOutput(44100, 2); }
};

TEST_F(MemoryInputTest, BytesInMemoryDecodeAndSeekAsTheFileDoes) {
    const std::string path = fixturePath("h264-aac-6s.mp4");
    QvMovieDecoder fromFile;
    ASSERT_TRUE(fromFile.openFile(path, nullptr));
    // The file is decoded first, to give the counts the bytes in memory have to match.
    const auto fileFrames = doriva::test::decodeToEnd(fromFile);

    QvMovieDecoder fromMemory;
    platform::Error error;
    ASSERT_TRUE(fromMemory.openData(fileBytes(path), "h264-aac-6s.mp4", &error)) << error.localizedDescription;
    EXPECT_EQ(fromMemory.path(), "h264-aac-6s.mp4");
    EXPECT_TRUE(fromMemory.validVideo());
    EXPECT_TRUE(fromMemory.validAudio());
    EXPECT_NEAR(fromMemory.duration(), fromFile.duration(), 0.01);
    EXPECT_EQ(fromMemory.info().format, fromFile.info().format);
    const auto memoryFrames = doriva::test::decodeToEnd(fromMemory);
    // Counting video and audio separately shows frames lost at the end of one stream, which a
    // matching duration would not.
    EXPECT_EQ(countOf(memoryFrames, QvFrameKindVideo), countOf(fileFrames, QvFrameKindVideo));
    EXPECT_EQ(countOf(memoryFrames, QvFrameKindAudio), countOf(fileFrames, QvFrameKindAudio));
    EXPECT_EQ(fromMemory.readError(), 0);

    // Seeking reads the bytes again from the middle.
    fromMemory.setPosition(3.0f);
    const auto after = fromMemory.decodeFrames(0.2f);
    ASSERT_TRUE(after);
    ASSERT_FALSE(after->empty());
    // The position is read after about 0.2 s of decoding, and a seek need not land exactly on the
    // requested time, so half a second either way is accepted.
    EXPECT_NEAR(fromMemory.position(), 3.0f, 0.5f);

    // Closed, the decoder opens a file again as usual.
    fromMemory.closeFile();
    EXPECT_TRUE(fromMemory.openFile(path, nullptr));
}

TEST_F(MemoryInputTest, APlaylistInMemoryOpensNeitherLocalFilesNorTheUrlsItNames) {
    std::atomic<int> requests{0};
    LoopbackServer server([&](int client) {
        readRequest(client);
        ++requests;
        sendAll(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    // The same video as a bare path and as a file URL, then an address the running server would
    // answer. The local targets exist, so a missing file cannot explain those failures.
    for (const std::string& segment : {fixturePath("h264.ts"), "file://" + fixturePath("h264.ts"),
                                       server.url("/segment.ts")}) {
        SCOPED_TRACE(segment);
        const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                     "#EXTINF:1.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
        // A new capture for each segment, so a refusal logged for one cannot satisfy the check for
        // the next.
        ConsoleCapture log;
        QvMovieDecoder decoder;
        platform::Error error;
        EXPECT_FALSE(decoder.openData(textBytes(playlist), "list.m3u8", &error));
        EXPECT_EQ(error.code, QvDecoderErrorOpenInput);
        EXPECT_FALSE(log.startingWith("refused to open").empty());
    }
    // The refusal has to come before connecting: even a request answered with 404 would be
    // counted.
    EXPECT_EQ(requests.load(), 0);

    QvInputGuard guard = QvInputGuard::forBytesInMemory("list.m3u8");
    EXPECT_TRUE(guard.topIsNetwork());
    // Even the input's own name is refused, unlike with a guard made from a URL, which lets its
    // top input through. The bytes are already at hand, so nothing needs opening, not even a data:
    // URL that carries its own content.
    for (const char* url : {"list.m3u8", "/srv/a.ts", "http://tv.example/a.ts", "data:,x"}) {
        EXPECT_EQ(guard.refusal(url), "an input in memory may not open anything") << url;
    }
    EXPECT_EQ(std::string(guard.protocolWhitelist()).find("file"), std::string::npos);
}

TEST_F(MemoryInputTest, TheInterruptCallbackEndsReadingAndEmptyBytesFail) {
    const auto bytes = fileBytes(fixturePath("h264-aac-6s.mp4"));
    QvMovieDecoder interrupted;
    // The callback says stop from the very first call, so opening fails although the bytes are a
    // valid film.
    interrupted.setInterruptCallback([] { return true; });
    platform::Error error;
    EXPECT_FALSE(interrupted.openData(bytes, "given-up.mp4", &error));
    EXPECT_EQ(error.code, QvDecoderErrorOpenInput);

    // Giving up midway ends decoding with a read error, not the input's own end.
    std::atomic<bool> giveUp{false};
    QvMovieDecoder later;
    later.setInterruptCallback([&] { return giveUp.load(); });
    ASSERT_TRUE(later.openData(bytes, "later.mp4", nullptr));
    // Decoding has to work before the flag is set, or the read error below would prove nothing
    // about stopping midway.
    ASSERT_TRUE(later.decodeFrames(0.1f));
    giveUp = true;
    // The frames are ignored; what counts is that the loop ends and that the decoder then reports
    // an error.
    doriva::test::decodeToEnd(later);
    EXPECT_NE(later.readError(), 0);

    QvMovieDecoder empty;
    // An empty vector has to be reported as a failed open, with no read from it needed to find
    // out.
    EXPECT_FALSE(empty.openData({}, "empty", &error));
    EXPECT_EQ(error.code, QvDecoderErrorOpenInput);
}

}  // namespace
