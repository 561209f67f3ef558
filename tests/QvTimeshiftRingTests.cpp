// The timeshift ring: a live source's packets written into segment files and read back by a
// decoder at any kept time; the window's bounds (time, size, free space), the folders, and a
// reader waiting at the newest byte.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "qvplayer/QvMovieDecoder.h"
#include "qvplayer/QvTimeshiftRing.h"
#include "tests/DecoderTestSupport.h"
#include "tests/PacketPathTestSupport.h"

namespace {

namespace fs = std::filesystem;
using doriva::test::ConsoleCapture;
using doriva::test::packetClips;
using qvplayer::QvMovieDecoder;
using qvplayer::QvTimeshiftLimits;
using qvplayer::QvTimeshiftRing;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr double kFrame = 0.04;  // seconds: the fixtures' 25 pictures a second
constexpr double kSourceSeconds = 10;

// A root folder for rings, removed with the test.
struct Root {
    fs::path path;
    explicit Root(const std::string& name)
        : path(fs::temp_directory_path() / ("doriva-timeshift-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path);
    }
    ~Root() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

QvTimeshiftLimits roomyLimits() {
    QvTimeshiftLimits limits;
    limits.freeSpace = [](const fs::path&) { return std::optional<uint64_t>(uint64_t{100} << 30); };
    return limits;
}

template <typename Predicate>
bool waitFor(Predicate done) {
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads the file through a decoder into the ring, as the live player does; `eachPacket` runs
// after every packet read.
void feed(const std::shared_ptr<QvTimeshiftRing>& ring, const std::string& path,
          const std::function<void()>& eachPacket = nullptr) {
    QvMovieDecoder decoder;
    ASSERT_TRUE(decoder.openFile(path, nullptr));
    decoder.packetTap().attach(ring);
    int packets = 0;
    while (decoder.readPacket() == 0 && ++packets < 100000) {
        if (eachPacket) eachPacket();
    }
    ASSERT_TRUE(decoder.isEOF());
    ASSERT_TRUE(waitFor([&] { return ring->ended(); })) << "the ring never took the end of its source";
}

std::vector<double> decodedPictures(const std::string& path) { return doriva::test::readBack(path).pictures; }

std::vector<double> ringPictures(const std::shared_ptr<QvTimeshiftRing>& ring, double from) {
    QvMovieDecoder decoder;
    EXPECT_TRUE(decoder.openTimeshift(ring, from, nullptr));
    return doriva::test::readBack(decoder).pictures;
}

// The largest step between pictures in order (they must only grow).
double largestStep(const std::vector<double>& positions) {
    EXPECT_TRUE(doriva::test::onlyGrows(positions));
    return doriva::test::largestGap(positions);
}

uint64_t bytesInFolder(const fs::path& folder) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) total += fs::file_size(entry.path(), error);
    return total;
}

class QvTimeshiftRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        doriva::test::activateAudioOutput();
        ASSERT_TRUE(packetClips().made) << "ffmpeg could not make the fixtures";
    }
};

TEST_F(QvTimeshiftRingTest, ReadsBackTheWholeSourceAndFromAnyKeptTime) {
    Root root("whole");
    auto ring = QvTimeshiftRing::create(root.path, roomyLimits());
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->folder().parent_path(), root.path);
    EXPECT_FALSE(ring->window());
    feed(ring, packetClips().path("live.ts"));
    ASSERT_TRUE(ring->usable()) << ring->failure();
    EXPECT_EQ(ring->droppedPackets(), 0u);
    EXPECT_EQ(ring->bytesOnDisk(), bytesInFolder(ring->folder()));

    const auto window = ring->window();
    ASSERT_TRUE(window);
    // The timeline starts at 1 s with the first keyframe's decoding time.
    EXPECT_GE(window->start, 1.0);
    EXPECT_LE(window->start, 1.0 + 2 * kFrame);
    EXPECT_NEAR(window->end - window->start, kSourceSeconds, 0.2);

    const auto source = decodedPictures(packetClips().path("live.ts"));
    const auto pictures = ringPictures(ring, window->start);
    ASSERT_EQ(pictures.size(), source.size());
    EXPECT_LE(largestStep(pictures), kFrame + 0.1);
    EXPECT_NEAR(pictures.front(), window->start, 1e-3);
    // The live decoder's picture times map to the same pictures of the ring.
    for (size_t i : {size_t{0}, source.size() / 3, source.size() - 1}) {
        SCOPED_TRACE(i);
        const auto time = ring->ringTime(source[i]);
        ASSERT_TRUE(time);
        EXPECT_NEAR(*time, pictures[i], 1e-3);
    }
    EXPECT_FALSE(ring->ringTime(source.front() - 30));
    EXPECT_FALSE(ring->ringTime(source.back() + 30));

    // From the middle: from the keyframe before, the pictures before the time left out.
    const double middle = window->start + 4.5 + kFrame / 4;
    const auto keyframe = ring->keyframeOffset(middle);
    ASSERT_TRUE(keyframe);
    EXPECT_GT(*keyframe, 0);
    EXPECT_EQ(ring->keyframeOffset(window->start - 100), 0);
    const auto fromMiddle = ringPictures(ring, middle);
    ASSERT_FALSE(fromMiddle.empty());
    EXPECT_GE(fromMiddle.front(), middle - kFrame / 2);
    EXPECT_LT(fromMiddle.front(), middle + kFrame);
    EXPECT_NEAR(fromMiddle.back(), pictures.back(), 1e-3);

    const fs::path folder = ring->folder();
    ring->close();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(ring->openReader());
}

// A new segment's discontinuity (two streams back to back) and the MPEG-TS clock's wrap.
TEST_F(QvTimeshiftRingTest, JumpsAndWrapsOfTheSourceClockAreClosedUp) {
    for (const char* name : {"jump.ts", "wrap.ts"}) {
        SCOPED_TRACE(name);
        Root root("jump");
        auto ring = QvTimeshiftRing::create(root.path, roomyLimits());
        ASSERT_TRUE(ring);
        feed(ring, packetClips().path(name));
        ASSERT_TRUE(ring->usable()) << ring->failure();
        const auto source = decodedPictures(packetClips().path(name));
        const auto pictures = ringPictures(ring, 0);
        ASSERT_EQ(pictures.size(), source.size());
        EXPECT_LE(largestStep(pictures), kFrame + 0.1);
        EXPECT_NEAR(pictures.back() - pictures.front(), 8.0, 0.3);
        // Both sides of the jump map to their own pictures.
        for (size_t i : {size_t{10}, source.size() - 10}) {
            SCOPED_TRACE(i);
            const auto time = ring->ringTime(source[i]);
            ASSERT_TRUE(time);
            EXPECT_NEAR(*time, pictures[i], 1e-3);
        }
    }
}

// The bounds of the window, as a table: each row a limit that must hold while the source is
// written, and what the ring must look like at the end.
TEST_F(QvTimeshiftRingTest, WindowStaysWithinItsBounds) {
    // The size of the whole source in the ring, to set size limits against.
    uint64_t wholeBytes = 0;
    {
        Root root("size");
        auto ring = QvTimeshiftRing::create(root.path, roomyLimits());
        ASSERT_TRUE(ring);
        feed(ring, packetClips().path("live.ts"));
        wholeBytes = ring->bytesOnDisk();
    }
    ASSERT_GT(wholeBytes, 0u);
    const uint64_t segmentBytes = static_cast<uint64_t>(wholeBytes / kSourceSeconds * 2);  // a 1 s segment cut at a 1 s GOP
    const uint64_t floor = uint64_t{1} << 30;

    struct Row {
        const char* name;
        double windowSeconds;
        uint64_t maxBytes;
        // Free bytes given the ring's folder (null: plenty).
        std::function<std::optional<uint64_t>(const fs::path&)> freeSpace;
        double longestWindow;   // seconds
        uint64_t mostBytes;
        bool usable;
    };
    const uint64_t room = wholeBytes / 3;
    const Row rows[] = {
        {"window", 3, uint64_t{1} << 40, nullptr, 3 + 1 + 2 * kFrame, wholeBytes, true},
        {"size", 1000, wholeBytes / 4, nullptr, kSourceSeconds + 1, wholeBytes / 4 + segmentBytes, true},
        // A disk that fills with the ring's own segments: the floor is reached a third in.
        {"free space", 1000, uint64_t{1} << 40,
         [=](const fs::path& folder) {
             const uint64_t used = bytesInFolder(folder);
             return std::optional<uint64_t>(floor + room > used ? floor + room - used : 0);
         },
         kSourceSeconds + 1, room + segmentBytes, true},
        {"full disk", 1000, uint64_t{1} << 40, [=](const fs::path&) { return std::optional<uint64_t>(floor - 1); },
         kSourceSeconds + 1, segmentBytes, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Root root("bounds");
        QvTimeshiftLimits limits = roomyLimits();
        limits.windowSeconds = row.windowSeconds;
        limits.maxBytes = row.maxBytes;
        limits.minFreeBytes = floor;
        limits.segmentSeconds = 1;
        if (row.freeSpace) limits.freeSpace = row.freeSpace;
        auto ring = QvTimeshiftRing::create(root.path, limits);
        ASSERT_TRUE(ring);
        auto earliest = ring->openReader();
        ASSERT_TRUE(earliest);
        double longestWindow = 0;
        uint64_t mostBytes = 0;
        feed(ring, packetClips().path("live.ts"), [&] {
            if (const auto window = ring->window()) longestWindow = std::max(longestWindow, window->end - window->start);
            mostBytes = std::max(mostBytes, ring->bytesOnDisk());
        });
        EXPECT_LE(longestWindow, row.longestWindow);
        EXPECT_LE(mostBytes, row.mostBytes);
        EXPECT_EQ(ring->usable(), row.usable);
        if (!row.usable) {
            EXPECT_EQ(ring->failure(), "the disk is full");
            uint8_t byte = 0;
            auto reader = ring->openReader();
            ASSERT_TRUE(reader);
            reader->seek(0, SEEK_END);
            EXPECT_EQ(reader->read(&byte, 1, nullptr), AVERROR_EOF);
            continue;
        }
        // Trimmed: the first segment's file is gone, the files left are what the ring counts,
        // and a reader left behind is told its bytes are gone.
        EXPECT_FALSE(fs::exists(ring->folder() / "seg-000001.ts"));
        EXPECT_EQ(ring->bytesOnDisk(), bytesInFolder(ring->folder()));
        const auto window = ring->window();
        ASSERT_TRUE(window);
        EXPECT_GT(window->start, 1.5);
        uint8_t buffer[188];
        EXPECT_EQ(earliest->read(buffer, sizeof buffer, nullptr), AVERROR(EIO));
        EXPECT_LT(earliest->seek(0, SEEK_SET), 0);
        // What is kept plays from its start to the end.
        const auto pictures = ringPictures(ring, window->start);
        ASSERT_FALSE(pictures.empty());
        EXPECT_NEAR(pictures.front(), window->start, 1e-3);
        EXPECT_LE(largestStep(pictures), kFrame + 0.1);
        EXPECT_NEAR(pictures.back(), window->end, 0.1);
    }
}

TEST_F(QvTimeshiftRingTest, DropsPacketsWhenTheDiskIsBehind) {
    Root root("behind");
    // The disk stalls (the writer's first look at the free space) until let go.
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    auto stalled = std::make_shared<std::promise<void>>();
    std::future<void> writerStalled = stalled->get_future();
    QvTimeshiftLimits limits = roomyLimits();
    limits.freeSpace = [released, stalled](const fs::path&) mutable {
        if (stalled) {
            stalled->set_value();
            stalled.reset();
        }
        released.wait_for(kDeadline);
        return std::optional<uint64_t>(uint64_t{100} << 30);
    };
    auto ring = QvTimeshiftRing::create(root.path, limits);
    ASSERT_TRUE(ring);
    ConsoleCapture log;

    qvplayer::AVFormatContextPtr input;
    AVFormatContext* opened = nullptr;
    ASSERT_EQ(avformat_open_input(&opened, packetClips().path("live.ts").c_str(), nullptr, nullptr), 0);
    input.reset(opened);
    ASSERT_GE(avformat_find_stream_info(opened, nullptr), 0);
    const auto layout = qvplayer::QvStreamLayout::of(opened);
    std::vector<qvplayer::AVPacketPtr> packets;
    for (;;) {
        qvplayer::AVPacketPtr packet(av_packet_alloc());
        if (av_read_frame(opened, packet.get()) < 0) break;
        packets.push_back(std::move(packet));
    }
    ASSERT_GT(packets.size(), 100u);
    // Up to the first keyframe, whose bytes start the first segment: the writer stalls there.
    size_t offered = 0;
    while (writerStalled.wait_for(std::chrono::seconds(0)) != std::future_status::ready && offered < packets.size()) {
        ring->packetRead(layout, *packets[offered++]);
    }
    ASSERT_EQ(writerStalled.wait_for(kDeadline), std::future_status::ready);
    // Then far more than the queue holds.
    const auto start = Clock::now();
    const size_t stalledAt = offered;
    while (offered < stalledAt + 5000) {
        for (const auto& packet : packets) {
            ring->packetRead(layout, *packet);
            if (++offered == stalledAt + 5000) break;
        }
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "offering packets waited on the disk";
    // The queue holds 4000 packets; those up to the first keyframe (the one being written)
    // left it.
    const int video = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    size_t written = 0;
    while (written < packets.size() &&
           !(packets[written]->stream_index == video && (packets[written]->flags & AV_PKT_FLAG_KEY))) {
        ++written;
    }
    ++written;
    ASSERT_LE(written, stalledAt);
    EXPECT_EQ(ring->droppedPackets(), 5000u - 4000u + (stalledAt - written));
    EXPECT_TRUE(log.startingWith("timeshift: the disk is behind").empty()) << "logged before the run of drops ended";

    letGo.set_value();
    ASSERT_TRUE(waitFor([&] {
        ring->packetRead(layout, *packets.front());
        return !log.startingWith("timeshift: the disk is behind").empty();
    }));
    const auto lines = log.startingWith("timeshift: the disk is behind");
    ASSERT_EQ(lines.size(), 1u);
    // Every packet offered was queued or counted as dropped, and the run logged once, whole.
    EXPECT_EQ(lines.front(),
              "timeshift: the disk is behind; dropped " + std::to_string(ring->droppedPackets()) + " packets");
    ring->sourceEnded(0, false);
    ASSERT_TRUE(waitFor([&] { return ring->ended(); }));
    EXPECT_TRUE(ring->usable()) << ring->failure();
}

TEST_F(QvTimeshiftRingTest, ReaderAtTheNewestByteWaitsWakesAndGivesUp) {
    Root root("reader");
    auto ring = QvTimeshiftRing::create(root.path, roomyLimits());
    ASSERT_TRUE(ring);

    AVFormatContext* opened = nullptr;
    ASSERT_EQ(avformat_open_input(&opened, packetClips().path("live.ts").c_str(), nullptr, nullptr), 0);
    qvplayer::AVFormatContextPtr input(opened);
    ASSERT_GE(avformat_find_stream_info(opened, nullptr), 0);
    const auto layout = qvplayer::QvStreamLayout::of(opened);
    const int video = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    const double videoUnit = av_q2d(opened->streams[video]->time_base);
    std::optional<double> firstKeyframe;
    // Offers packets up to and including the next `pictures` pictures; the ring time of the last.
    const auto offerPictures = [&](int pictures) {
        double last = 0;
        qvplayer::AVPacketPtr packet(av_packet_alloc());
        while (pictures > 0 && av_read_frame(opened, packet.get()) == 0) {
            if (packet->stream_index == video) {
                if (!firstKeyframe && (packet->flags & AV_PKT_FLAG_KEY)) firstKeyframe = packet->pts * videoUnit;
                last = packet->pts * videoUnit;
                --pictures;
            }
            ring->packetRead(layout, *packet);
            av_packet_unref(packet.get());
        }
        // The remuxer starts its timeline at 1 s with the first keyframe.
        return last - firstKeyframe.value_or(0) + 1.0;
    };
    // Everything offered has been written: the ring reaches the last picture's time.
    const auto drained = [&](double ringTime) {
        return waitFor([&] {
            const auto window = ring->window();
            return window && window->end >= ringTime - 1e-6;
        });
    };
    ASSERT_TRUE(drained(offerPictures(30)));

    auto reader = ring->openReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->seek(0, SEEK_CUR), 0);
    EXPECT_EQ(reader->seek(0, AVSEEK_SIZE), -1);
    const int64_t newest = reader->seek(0, SEEK_END);
    EXPECT_GT(newest, 0);
    EXPECT_LT(reader->seek(newest + 1, SEEK_SET), 0);
    EXPECT_EQ(reader->position(), newest);

    // Waits at the newest byte; more pictures wake it with their bytes.
    std::atomic<bool> stop{false};
    const auto interrupted = [&stop] { return stop.load(); };
    auto pending = std::async(std::launch::async, [&] {
        uint8_t buffer[4096];
        return reader->read(buffer, sizeof buffer, interrupted);
    });
    const double latest = offerPictures(5);
    ASSERT_EQ(pending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_GT(pending.get(), 0);
    ASSERT_TRUE(drained(latest));

    // Asked to give up: promptly, with AVERROR_EXIT.
    reader->seek(0, SEEK_END);
    pending = std::async(std::launch::async, [&] {
        uint8_t buffer[4096];
        return reader->read(buffer, sizeof buffer, interrupted);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely waiting by now
    stop = true;
    const auto asked = Clock::now();
    ASSERT_EQ(pending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(pending.get(), AVERROR_EXIT);
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));

    // The source's end, then the ring's close, end a waiting read.
    stop = false;
    pending = std::async(std::launch::async, [&] {
        uint8_t buffer[4096];
        return reader->read(buffer, sizeof buffer, interrupted);
    });
    ring->sourceEnded(0, false);
    ASSERT_EQ(pending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(pending.get(), AVERROR_EOF);
    ring->close();
    reader->seek(0, SEEK_SET);
    uint8_t byte = 0;
    EXPECT_EQ(reader->read(&byte, 1, interrupted), AVERROR_EOF);
}

TEST(QvTimeshiftRingFolders, EachRingHasItsOwnFolderDeletedWithIt) {
    Root root("folders");
    auto first = QvTimeshiftRing::create(root.path, roomyLimits());
    auto second = QvTimeshiftRing::create(root.path, roomyLimits());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->folder(), second->folder());
    for (const auto& ring : {first, second}) {
        const std::string name = ring->folder().filename().string();
        EXPECT_EQ(name.rfind(std::to_string(getpid()) + "-", 0), 0u) << name;
        EXPECT_TRUE(fs::is_directory(ring->folder()));
    }
    const fs::path firstFolder = first->folder();
    first->close();
    first->close();
    EXPECT_FALSE(fs::exists(firstFolder));
    const fs::path secondFolder = second->folder();
    second.reset();
    EXPECT_FALSE(fs::exists(secondFolder));

    // A root that cannot be made: no ring.
    const fs::path blocked = root.path / "a-file";
    std::ofstream(blocked) << "x";
    EXPECT_FALSE(QvTimeshiftRing::create(blocked / "timeshift", roomyLimits()));
}

TEST(QvTimeshiftRingFolders, RemovesOnlyTheFoldersOfProcessesGone) {
    Root root("leftovers");
    fs::create_directories(root.path);
    // A process that has ended (and been reaped): its pid runs nothing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(kill(child, 0), -1);

    const fs::path dead = root.path / (std::to_string(child) + "-1");
    fs::create_directories(dead);
    std::ofstream(dead / "seg-000001.ts") << "bytes";
    const fs::path ours = root.path / (std::to_string(getpid()) + "-999");
    fs::create_directories(ours);
    const std::vector<fs::path> others = {root.path / "notes", root.path / (std::to_string(child) + "-x"),
                                          root.path / ("-" + std::to_string(child))};
    for (const auto& other : others) fs::create_directories(other);
    const fs::path deadFile = root.path / (std::to_string(child) + "-2");  // not a folder
    std::ofstream(deadFile) << "x";

    EXPECT_EQ(QvTimeshiftRing::removeLeftovers(root.path), 1);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(deadFile));
    for (const auto& other : others) EXPECT_TRUE(fs::exists(other)) << other;
    EXPECT_EQ(QvTimeshiftRing::removeLeftovers(root.path / "missing"), 0);
}

TEST(QvTimeshiftRingFolders, DefaultRootFollowsTheCacheFolder) {
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string cache = savedCache ? savedCache : "";
    const std::string home = savedHome ? savedHome : "";
    struct Row {
        const char* cache;  // null: unset
        const char* expected;
    };
    const Row rows[] = {
        {"/var/cache/someone", "/var/cache/someone/doriva-tv/timeshift"},
        {"relative/cache", "/home/someone/.cache/doriva-tv/timeshift"},
        {nullptr, "/home/someone/.cache/doriva-tv/timeshift"},
    };
    setenv("HOME", "/home/someone", 1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cache ? row.cache : "unset");
        if (row.cache) {
            setenv("XDG_CACHE_HOME", row.cache, 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
        EXPECT_EQ(QvTimeshiftRing::defaultRoot(), fs::path(row.expected));
    }
    if (savedCache) setenv("XDG_CACHE_HOME", cache.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
    if (savedHome) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
}

TEST_F(QvTimeshiftRingTest, FolderDeletedWhilePlayingIsMadeAgain) {
    Root root("deleted");
    // The cache folder is wiped at the ring's third segment, from its own thread (it asks
    // for the free space at each new segment), so that the wipe lands at a known point.
    const auto wipedAt = [&root](int segment, bool blockIt) {
        auto segments = std::make_shared<int>(0);
        return [=, path = root.path](const fs::path&) {
            if (++*segments == segment) {
                fs::remove_all(path);
                if (blockIt) std::ofstream(path) << "in the way";
            }
            return std::optional<uint64_t>(uint64_t{100} << 30);
        };
    };
    QvTimeshiftLimits limits = roomyLimits();
    limits.segmentSeconds = 1;
    limits.freeSpace = wipedAt(3, false);
    auto ring = QvTimeshiftRing::create(root.path, limits);
    ASSERT_TRUE(ring);
    ConsoleCapture log;
    feed(ring, packetClips().path("live.ts"));
    EXPECT_TRUE(ring->usable()) << ring->failure();
    EXPECT_TRUE(fs::is_directory(ring->folder()));
    EXPECT_EQ(log.startingWith("timeshift: the folder was gone; made again").size(), 1u);
    EXPECT_EQ(ring->bytesOnDisk(), bytesInFolder(ring->folder()));
    const auto window = ring->window();
    ASSERT_TRUE(window);
    EXPECT_GT(window->start, 1.5);
    const auto pictures = ringPictures(ring, window->start);
    ASSERT_FALSE(pictures.empty());
    EXPECT_NEAR(pictures.front(), window->start, 1e-3);
    EXPECT_NEAR(pictures.back(), window->end, 0.1);
    ring->close();

    // A folder that cannot be made again: the ring stops and says why.
    limits.freeSpace = wipedAt(3, true);
    auto second = QvTimeshiftRing::create(root.path, limits);
    ASSERT_TRUE(second);
    feed(second, packetClips().path("live.ts"));
    EXPECT_FALSE(second->usable());
    EXPECT_NE(second->failure().find("the folder cannot be written"), std::string::npos) << second->failure();
    second->close();
    fs::remove(root.path);
}

}  // namespace
