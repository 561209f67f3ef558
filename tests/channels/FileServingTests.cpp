// Which file a request names, and what byte range it asks for.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/channels/ChannelsTestSupport.h"
#include "tools/channels/FileServing.h"

using namespace channels;
using doriva::test::ScratchFolder;

namespace {

// Checks the two decisions behind serving a file: resolveInside turns a requested name into a real
// path or nothing, and parseByteRange turns a Range header and a file size into a whole, partial
// or unsatisfiable answer that contentRange then prints. Both tests run a table of cases; the
// first builds a folder with links leading in and out, the second needs no files.
TEST(FileServingTest, ResolvesOnlyRegularFilesInsideTheFolder) {
    ScratchFolder scratch;
    const std::string served = scratch / "served";
    scratch.write("served/seg000.ts", "segment");
    scratch.write("served/sub/inner.ts", "inner");
    // It lies beside the served folder, within the same scratch folder, so a name that climbs out
    // or follows a link finds a file that really exists and is refused for its place alone.
    scratch.write("secret.txt", "outside");
    std::filesystem::create_symlink(scratch / "secret.txt", served + "/link-out.ts");
    std::filesystem::create_symlink("/etc/passwd", served + "/passwd.ts");
    std::filesystem::create_symlink(served + "/seg000.ts", served + "/link-in.ts");
    std::filesystem::create_directory_symlink(scratch.path(), served + "/up");

    const struct {
        const char* name;
        bool served;
    } cases[] = {
        {"seg000.ts", true},
        {"sub/inner.ts", true},
        {"link-in.ts", true},  // a link that stays inside is fine
        {"", false},
        {"missing.ts", false},
        {"sub", false},  // a folder
        {"../secret.txt", false},
        {"sub/../seg000.ts", false},
        {"./seg000.ts", false},
        {"/etc/passwd", false},
        {"link-out.ts", false},
        {"passwd.ts", false},
        {"up/secret.txt", false},
        {"sub//inner.ts", false},
        {"sub\\..\\seg000.ts", false},
        {"seg000.ts/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = resolveInside(served, c.name);
        EXPECT_EQ(resolved.has_value(), c.served);
    }
    // The answer is the path with links resolved; canonical is needed here because the temporary
    // directory may itself be reached through a link.
    EXPECT_EQ(resolveInside(served, "seg000.ts"), std::filesystem::canonical(served + "/seg000.ts").string());
    EXPECT_FALSE(resolveInside(scratch / "no-such-folder", "seg000.ts"));
    // The length of 11 keeps the zero byte and the x after it; a C string would stop after nine
    // characters and name a file that exists.
    EXPECT_FALSE(resolveInside(served, std::string("seg000.ts\0x", 11)));
}

TEST(FileServingTest, ReadsRangesAgainstTheFileSize) {
    using Kind = ByteRange::Kind;
    // first and last are inclusive and are compared only for Partial, so the zeros in other rows
    // say nothing. For 100 bytes, a suffix of 10 gives 100 - 10 = 90 to 99, and
    // 99999999999999999999 does not fit in 64 bits.
    const struct {
        std::optional<std::string> header;
        uint64_t size;
        Kind kind;
        uint64_t first;
        uint64_t last;
    } cases[] = {
        {std::nullopt, 100, Kind::Whole, 0, 0},
        {"bytes=0-9", 100, Kind::Partial, 0, 9},
        {"bytes=90-", 100, Kind::Partial, 90, 99},
        {"bytes=90-1000", 100, Kind::Partial, 90, 99},  // the end is cut to the file
        {"bytes=99-99", 100, Kind::Partial, 99, 99},
        {"bytes=-10", 100, Kind::Partial, 90, 99},
        {"bytes=-1000", 100, Kind::Partial, 0, 99},
        {" bytes=5-6 ", 100, Kind::Partial, 5, 6},
        {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},  // starts past the end
        {"bytes=100-200", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=9-5", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},  // nothing to give
        {"bytes=x-5", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=5", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=--5", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", 100, Kind::Whole, 0, 0},  // several ranges: the whole file instead
        {"items=0-1", 100, Kind::Whole, 0, 0},      // another unit: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        const ByteRange range = parseByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind);
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(range.first, c.first);
            EXPECT_EQ(range.last, c.last);
        }
    }
    EXPECT_EQ(contentRange(parseByteRange("bytes=-10", 100), 100), "bytes 90-99/100");
    // An unsatisfiable range has no positions to print, only the size after a star.
    EXPECT_EQ(contentRange(parseByteRange("bytes=200-", 100), 100), "bytes */100");
}

}  // namespace
