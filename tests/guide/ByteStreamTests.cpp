// Byte streams: files, and gzip and xz undone on the way whatever the size of the pieces that
// come in and are asked for; damaged input and bombs stop with their reason.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/io/ByteStream.h"
#include "platform/io/BytePipe.h"
#include "tests/guide/GuideTestStreams.h"

namespace {

using doriva::test::guide::gzipped;
using doriva::test::guide::MemoryStream;
using doriva::test::guide::xzed;
using platform::io::ByteStream;
using platform::io::DecompressLimits;
using platform::io::decompressingStream;

// A drain keeps the bytes read before a failure, so a test can check both what arrived and how the
// stream ended.
struct Drained {
    std::string bytes;
    long last = 0;  // what the final read returned: 0 at the end, -1 on failure
    std::string error;
};

// Reads until a call returns 0 or less, and asks for the error only after that. readSize must be
// above zero: a read of zero bytes returns 0, which would look like the end at once.
Drained drain(ByteStream& stream, size_t readSize) {
    Drained drained;
    std::string buffer(readSize, '\0');
    long count;
    while ((count = stream.read(buffer.data(), readSize)) > 0) drained.bytes.append(buffer.data(), count);
    drained.last = count;
    drained.error = stream.error();
    return drained;
}

// Text, then bytes that do not compress (so that the compressed input spans several of the
// stream's 64 KiB reads), then zeros.
std::string payload() {
    std::string bytes;
    // These lines come to 42890 bytes, so the whole payload is 42890 + 150000 + 30000 = 222890
    // bytes.
    for (int i = 0; i < 2000; ++i) bytes += "<programme n=\"" + std::to_string(i) + "\"/>\n";
    uint32_t state = 12345;
    for (int i = 0; i < 150000; ++i) {
        // Unsigned arithmetic wraps at 2^32 by definition and the seed is fixed, so two calls of
        // payload() give the same bytes. The top byte is taken because the low bits of such a
        // generator repeat after short cycles. The first step gives state 87628868, whose top byte
        // is 5.
        state = state * 1664525 + 1013904223;
        bytes += static_cast<char>(state >> 24);
    }
    bytes.append(30000, '\0');
    return bytes;
}

TEST(DecompressingStream, DeliversTheBytesWhateverTheirPacking) {
    const std::string data = payload();
    const std::string first = "first part\n";
    const std::string second = "second part\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The two lookalikes share the start of a magic number and then depart from it: '!' stands
    // where xz has 'Z', and 'a' where gzip has 0x8b. Bytes held back to recognise the format must
    // therefore still be delivered. Their literals are split after the hex escape, which would
    // otherwise swallow the hex digits that follow.
    const Case cases[] = {
        {"plain", data, data},
        {"empty", "", ""},
        {"one byte", "x", "x"},
        {"plain beginning like xz", std::string("\xfd" "7zX!not xz", 11), std::string("\xfd" "7zX!not xz", 11)},
        {"plain beginning like gzip", "\x1f" "abc", "\x1f" "abc"},
        {"gzip", gzipped(data), data},
        {"gzip members one after another", gzipped(first) + gzipped(second), first + second},
        {"gzip with trailing zeros, ignored as gzip does", gzipped(first) + std::string(4, '\0'), first},
        {"xz", xzed(data), data},
        {"xz streams one after another", xzed(first) + xzed(second), first + second},
    };
    struct Sizes {
        size_t piece;  // bytes the source gives per read
        size_t read;   // bytes asked per read
    };
    for (const Case& c : cases) {
        // With pieces of 3 the six-byte xz magic cannot arrive in one source read, and reads of 1
        // make the stream keep decoded output between calls. Reads of 70000 ask for more than 64
        // KiB at once.
        for (const Sizes sizes : {Sizes{3, 1}, Sizes{1000, 7}, Sizes{200000, 70000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(sizes.piece) + ", reads of " +
                         std::to_string(sizes.read));
            auto stream = decompressingStream(std::make_unique<MemoryStream>(c.bytes, sizes.piece));
            const Drained drained = drain(*stream, sizes.read);
            EXPECT_EQ(drained.last, 0) << drained.error;
            // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of two
            // strings of up to 222890 bytes.
            EXPECT_TRUE(drained.bytes == c.expected) << drained.bytes.size() << " bytes, expected "
                                                     << c.expected.size();
            // After the end, a read of nothing is still 0, and a null buffer is allowed because no
            // byte is to be written.
            EXPECT_EQ(stream->read(nullptr, 0), 0);
        }
    }
}

TEST(DecompressingStream, DamagedInputFailsWithItsReason) {
    const std::string data = payload();
    const std::string gzip = gzipped(data);
    const std::string xz = xzed(data);
    std::string wrongGzipCheck = gzip;
    // A gzip member ends with four bytes of checksum and four of length, so size - 8 is the first
    // checksum byte. XOR with a nonzero value changes it whatever it was. The data itself stays
    // intact, so the fault shows at the very end.
    wrongGzipCheck[gzip.size() - 8] ^= 0x55;  // the CRC-32 of the member
    std::string damagedXz = xz;
    damagedXz[xz.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::unique_ptr<ByteStream> source;
        std::string error;
        std::optional<std::string> truth;  // what comes before the fault is a start of it
    };
    // Not const, because each source is moved out of its case when the stream is made. A third
    // argument to MemoryStream is the number of bytes it gives before failing: 70000 lies past the
    // first 64 KiB of compressed input, so that failure comes in mid-stream.
    Case cases[] = {
        {"gzip with a wrong check", std::make_unique<MemoryStream>(wrongGzipCheck, 4096),
         "the compressed guide is damaged", data},
        {"gzip cut in half", std::make_unique<MemoryStream>(gzip.substr(0, gzip.size() / 2), 4096),
         "the compressed guide ends early", data},
        {"gzip header only", std::make_unique<MemoryStream>(gzip.substr(0, 10)), "the compressed guide ends early",
         data},
        {"gzip member cut after another", std::make_unique<MemoryStream>(gzipped("one") + gzip.substr(0, 100)),
         "the compressed guide ends early", "one" + data},
        // The damage may be decoded before the check at the end of the block finds it.
        {"xz damaged", std::make_unique<MemoryStream>(damagedXz, 4096), "the compressed guide is damaged",
         std::nullopt},
        {"xz cut in half", std::make_unique<MemoryStream>(xz.substr(0, xz.size() / 2), 4096),
         "the compressed guide ends early", data},
        {"xz magic only", std::make_unique<MemoryStream>(xz.substr(0, 6)), "the compressed guide ends early", data},
        {"gzip source failing", std::make_unique<MemoryStream>(gzip, 4096, 70000), "the connection dropped", data},
        {"plain source failing", std::make_unique<MemoryStream>(data, 4096, 5000), "the connection dropped", data},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = decompressingStream(std::move(c.source));
        const Drained drained = drain(*stream, 4096);
        EXPECT_EQ(drained.last, -1);
        EXPECT_EQ(drained.error, c.error);
        if (c.truth) {
            // Asks for a prefix and not for a given length: how much is decoded before the fault
            // depends on the decoder's buffering, and delivering nothing would pass too.
            EXPECT_TRUE(std::string_view(*c.truth).starts_with(drained.bytes));
        }
        char byte;
        // A later read must not return 0, which a caller would take for a proper end of the guide.
        EXPECT_EQ(stream->read(&byte, 1), -1) << "a failure stays";
    }
}

// Each limit is tried with the other set out of reach: a ratio of 1e9 leaves the output limit to
// act, and an output limit of 2^40 bytes leaves the ratio to act. The ratio counts once the output
// has passed the floor, 64 KiB here.
TEST(DecompressingStream, StopsADecompressionBomb) {
    const std::string zeros(1 << 20, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        DecompressLimits limits;
        std::string error;  // empty: read whole
        // An upper bound, since how much comes out before the stop depends on buffering. The ratio
        // cases allow 128 KiB, twice their floor.
        uint64_t mostDelivered = 0;
    };
    const Case cases[] = {
        {"gzip past the output limit", gzipped(zeros), {256 << 10, 1e9, 0},
         "the guide expands beyond 256 KB when decompressed", 256 << 10},
        {"xz past the output limit", xzed(zeros), {256 << 10, 1e9, 0},
         "the guide expands beyond 256 KB when decompressed", 256 << 10},
        {"gzip past the ratio", gzipped(zeros), {1ull << 40, 100, 64 << 10},
         "the guide expands more than 100 times: a decompression bomb", 128 << 10},
        {"xz past the ratio", xzed(zeros), {1ull << 40, 100, 64 << 10},
         "the guide expands more than 100 times: a decompression bomb", 128 << 10},
        {"under the ratio's floor", gzipped(zeros), {}, "", 1 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = decompressingStream(std::make_unique<MemoryStream>(c.bytes, 1000), c.limits);
        const Drained drained = drain(*stream, 4096);
        EXPECT_EQ(drained.error, c.error);
        EXPECT_EQ(drained.last, c.error.empty() ? 0 : -1);
        EXPECT_LE(drained.bytes.size(), c.mostDelivered);
        if (c.error.empty()) {
            // The bound above would accept a short read, so the case that is read whole also
            // checks the exact size, 1048576 bytes.
            EXPECT_EQ(drained.bytes.size(), zeros.size());
        }
    }
}

TEST(FileStream, ReadsAFileOrSaysWhyNot) {
    const std::filesystem::path folder = testing::TempDir();
    const std::filesystem::path file = folder / "doriva-byte-stream.txt";
    const std::string data = payload();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(file, std::ios::binary) << data;

    // Starts non-empty to show that a successful open clears the error left by an earlier call.
    std::string error = "stale";
    auto stream = platform::io::openFileStream(file.string(), error);
    ASSERT_TRUE(stream);
    EXPECT_EQ(error, "");
    const Drained drained = drain(*stream, 10000);
    EXPECT_EQ(drained.last, 0);
    EXPECT_TRUE(drained.bytes == data);
    std::filesystem::remove(file);

    EXPECT_FALSE(platform::io::openFileStream("/nonexistent/guide.xml", error));
    EXPECT_EQ(error, "cannot open /nonexistent/guide.xml: No such file or directory");

    // A directory can be opened for reading, and it is the first read that fails. The reason
    // therefore comes from the stream and not from the error argument.
    auto directory = platform::io::openFileStream(folder.string(), error);
    ASSERT_TRUE(directory);
    EXPECT_EQ(drain(*directory, 100).error, "cannot read " + folder.string() + ": Is a directory");
}

}  // namespace

namespace {

TEST(BytePipe, CarriesEveryByteBetweenThreadsThroughASmallRingAndTellsTheEnd) {
    std::string data(300'000, '\0');
    // The first term alone repeats every 256 bytes; i / 251 makes the pattern drift. Byte 0 is 0,
    // but byte 256 is 1792 + 1 = 1793, which is 1 modulo 256. A block lost or delivered twice thus
    // shows in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    struct Case {
        const char* name;
        size_t capacity, writePiece, readPiece;
        std::string error;
    };
    // The first two cases make a single write or a single read larger than the ring, so the call
    // has to be served in several rounds or return less than it asked for.
    for (const Case& c : {Case{"writes larger than the ring", 1000, 4096, 333, ""},
                          Case{"reads larger than the ring", 777, 100, 5000, ""},
                          Case{"a producer that fails at the end", 4096, 1024, 1024, "the connection dropped"}}) {
        SCOPED_TRACE(c.name);
        auto pipe = std::make_shared<platform::io::BytePipe>(c.capacity);
        auto reader = pipe->reader();
        // The thread uses locals of this loop by reference, so it has to be joined before the
        // iteration ends.
        std::thread producer([&] {
            for (size_t at = 0; at < data.size(); at += c.writePiece) {
                // The last piece is shorter: with pieces of 4096, 73 of them cover 299008 bytes
                // and 992 remain.
                ASSERT_TRUE(pipe->write(data.data() + at, std::min(c.writePiece, data.size() - at)));
            }
            pipe->finish(c.error);
        });
        // Must come before the join: the ring holds at most 4096 of the 300000 bytes, so the
        // producer cannot end until this thread reads.
        const Drained drained = drain(*reader, c.readPiece);
        producer.join();
        EXPECT_TRUE(drained.bytes == data) << drained.bytes.size() << " bytes of " << data.size();
        EXPECT_EQ(drained.last, c.error.empty() ? 0 : -1);
        EXPECT_EQ(drained.error, c.error);
    }
}

TEST(BytePipe, AProducerStopsOnceItsReaderHasGone) {
    // Two pieces of 50 bytes do not fit in 64. Even after the read of 10 below there is room for
    // 74 bytes in all, so the second write cannot complete while the reader merely sits there.
    auto pipe = std::make_shared<platform::io::BytePipe>(64);
    auto reader = pipe->reader();
    std::atomic<bool> refused{false};
    std::thread producer([&] {
        const std::string piece(50, 'x');
        // Blocks on the full ring until the reader goes, then learns to stop.
        while (pipe->write(piece.data(), piece.size())) {
        }
        refused = true;
    });
    char first[10];
    EXPECT_EQ(reader->read(first, sizeof first), 10);
    // Dropping the reader is what wakes the blocked write and makes it return false; joining first
    // would wait for ever.
    reader.reset();
    producer.join();
    EXPECT_TRUE(refused);
}

TEST(ReadAheadStream, DecompressesAheadOfItsReaderAndStopsWhenDropped) {
    const std::string text(200'000, 'g');
    // The decoder now runs behind a 4096-byte pipe, so its end and its errors have to pass through
    // that pipe to the reader.
    auto ahead = platform::io::readAheadStream(
        decompressingStream(std::make_unique<MemoryStream>(gzipped(text), 1000)), 4096);
    Drained drained = drain(*ahead, 7000);
    EXPECT_EQ(drained.last, 0) << drained.error;
    EXPECT_TRUE(drained.bytes == text);

    // A failure of the source reaches the reader after the bytes before it.
    ahead = platform::io::readAheadStream(std::make_unique<MemoryStream>(text, 512, 100'000), 4096);
    drained = drain(*ahead, 3000);
    // The source fails after 100000 bytes. What it gave before that must arrive whole, although
    // the failure may be known while the pipe still holds bytes.
    EXPECT_TRUE(drained.bytes == text.substr(0, 100'000)) << drained.bytes.size();
    EXPECT_EQ(drained.error, "the connection dropped");

    // Dropped half way, its thread ends instead of waiting on a full pipe.
    ahead = platform::io::readAheadStream(std::make_unique<MemoryStream>(std::string(1'000'000, 'x'), 4096), 1024);
    char some[100];
    // At most 100 of a million bytes are taken here and the pipe holds 1024, so the source is far
    // from its end when the stream is dropped.
    EXPECT_GT(ahead->read(some, sizeof some), 0);
    ahead.reset();
}

}  // namespace
