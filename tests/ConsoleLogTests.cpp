#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/ConsoleLog.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ConsoleLog, FormatsWholeLinesFromAnyThread) {
    doriva::test::ConsoleCapture log;
    platform::consoleLog("video codec size: %d:%d fps: %.3f tb: %f", 64, 48, 25.0f, 0.04);
    platform::consoleLog("line with newline\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) platform::consoleLog("thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 402u);
    EXPECT_EQ(lines[0], "video codec size: 64:48 fps: 25.000 tb: 0.040000");
    EXPECT_EQ(lines[1], "line with newline");
    EXPECT_EQ(log.startingWith("thread 3 line ").size(), 100u);
}

}  // namespace
