#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "qvplayer/QvFFmpegLog.h"

namespace {

// What is written to standard error (descriptor 2) while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        _file = std::tmpfile();
        _saved = dup(STDERR_FILENO);
        dup2(fileno(_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(_file);
    }
    std::string text() {
        restore();
        std::string text;
        std::rewind(_file);
        for (int c; (c = std::fgetc(_file)) != EOF;) text += static_cast<char>(c);
        return text;
    }

private:
    void restore() {
        if (_saved < 0) return;
        std::fflush(stderr);
        dup2(_saved, STDERR_FILENO);
        close(_saved);
        _saved = -1;
    }
    std::FILE* _file = nullptr;
    int _saved = -1;
};

// A context as a demuxer logs with: "[hls @ 0x...] " before its lines.
const AVClass kHlsClass = {"hls", av_default_item_name, nullptr, LIBAVUTIL_VERSION_INT};
struct FakeContext {
    const AVClass* avClass = &kHlsClass;
};

void logThroughDefault(void* context, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    av_log_default_callback(context, level, format, args);
    va_end(args);
}

TEST(QvFFmpegLog, MasksPasswordsAndOtherwiseWritesAsFFmpegDoes) {
    av_log_set_level(AV_LOG_INFO);
    qvplayer::installFFmpegLog();
    qvplayer::installFFmpegLog();
    FakeContext context;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[hls @ %p] ", static_cast<void*>(&context));

    std::string expectedPlain;
    {
        StderrCapture plain;
        logThroughDefault(&context, AV_LOG_WARNING, "Failed to reload playlist %d\n", 3);
        logThroughDefault(nullptr, AV_LOG_ERROR, "plain %s", "start, ");
        logThroughDefault(nullptr, AV_LOG_ERROR, "same line\n");
        expectedPlain = plain.text();
    }
    ASSERT_EQ(expectedPlain, std::string(prefix) + "Failed to reload playlist 3\nplain start, same line\n");

    StderrCapture captured;
    av_log(&context, AV_LOG_INFO, "No longer receiving playlist %d ('%s')\n", 0,
           "http://u:pw@tv.example/live/bob/hunter2/1.m3u8");
    av_log(&context, AV_LOG_WARNING, "Failed to reload playlist %d\n", 3);
    av_log(nullptr, AV_LOG_ERROR, "plain %s", "start, ");
    av_log(nullptr, AV_LOG_ERROR, "same line\n");
    av_log(&context, AV_LOG_DEBUG, "below the level '%s'\n", "http://tv.example/?password=hunter2");
    // Longer than FFmpeg's line buffer: the password at its end is masked all the same.
    av_log(nullptr, AV_LOG_ERROR, "%s 'http://tv.example/xmltv.php?username=bob&password=hunter2'\n",
           std::string(1100, 'x').c_str());
    const std::string text = captured.text();

    const std::string first =
        std::string(prefix) + "No longer receiving playlist 0 ('http://u:***@tv.example/live/bob/***/1.m3u8')\n";
    EXPECT_EQ(text.substr(0, first.size() + expectedPlain.size()), first + expectedPlain);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("below the level"), std::string::npos);
    EXPECT_NE(text.find(std::string(1100, 'x') + " 'http://tv.example/xmltv.php?username=bob&password=***'\n"),
              std::string::npos);
}

}  // namespace
