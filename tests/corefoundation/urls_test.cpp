/*
 * Checks that file URLs carry a path as raw bytes, from creation to reading back. Helpers wrap the
 * two conversions, and the table sends paths through both and expects identical bytes. The
 * remaining tests cover the explicit length, refused input, the size of the output buffer and the
 * reference count.
 */
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include "corefoundation/CFObject.h"

namespace {

// The length is passed separately and not checked against the bytes, so tests can give a shorter
// or negative one. The holder takes over the reference that the create call returns.
CFHolder<CFURLRef> MakeURL(const std::string& bytes, CFIndex length)
{
    return CFHolder<CFURLRef>(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), length, false));
}

std::string PathOf(CFURLRef url)
{
    UInt8 buffer[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer))
        return "<none>";
    return reinterpret_cast<const char*>(buffer);
}

struct PathCase {
    const char* name;
    std::string bytes;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class FileURLs : public testing::TestWithParam<PathCase> {};

TEST_P(FileURLs, KeepThePathBytesAsGiven)
{
    const PathCase& c = GetParam();
    CFHolder<CFURLRef> url = MakeURL(c.bytes, static_cast<CFIndex>(c.bytes.size()));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(PathOf(url.get()), c.bytes);
}

// Nothing may be normalized, decoded or validated: %20 stays three characters, doubled slashes and
// dot segments remain, and bytes that are not UTF-8 survive.
INSTANTIATE_TEST_SUITE_P(
    Table, FileURLs,
    testing::Values(PathCase{"absolute", "/tmp/take1.caf"}, PathCase{"relative", "recordings/take1.aiff"},
                    PathCase{"spaces", "/tmp/my take 1 .wav"}, PathCase{"percentNotDecoded", "/tmp/a%20b%2Fc.wav"},
                    PathCase{"urlLookalike", "file:///tmp/x.caf"},
                    PathCase{"utf8", "/tmp/\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5.m4a"},
                    PathCase{"notUtf8", "/tmp/caf\xE9\xFF\x80.wav"}, PathCase{"controlCharacters", "\x01\t\n.caf"},
                    PathCase{"dotsKept", "./a/../b//c.wav"}, PathCase{"root", "/"}),
    [](const testing::TestParamInfo<PathCase>& test) { return std::string(test.param.name); });

TEST(FileURLs, TakeOnlyTheLengthGiven)
{
    // The name continues after the ninth byte with no zero there, so the length alone must end the
    // path.
    CFHolder<CFURLRef> url = MakeURL("take1.caf.bak", 9);
    EXPECT_EQ(PathOf(url.get()), "take1.caf");
}

TEST(FileURLs, RefuseEmptyNullAndEmbeddedZero)
{
    EXPECT_EQ(MakeURL("", 0), nullptr);
    EXPECT_EQ(MakeURL("abc", -1), nullptr);
    EXPECT_EQ(CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, nullptr, 3, false), nullptr);
    // The explicit count keeps the zero inside the std::string; built from the literal alone, it
    // would end before it. A zero is refused even as the last byte.
    EXPECT_EQ(MakeURL(std::string("a\0b.wav", 7), 7), nullptr);
    EXPECT_EQ(MakeURL(std::string("ab.wav\0", 7), 7), nullptr);
}

TEST(FileURLs, PathNeedsRoomForTheTerminatingZero)
{
    CFHolder<CFURLRef> url = MakeURL("/a/b.wav", 8);
    UInt8 buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // The path has 8 bytes, so a size of 8 lacks room for the zero and 9 is the smallest that
    // works.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), false, buffer, 8));
    EXPECT_EQ(buffer[8], 'x');
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url.get(), false, buffer, 9));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "/a/b.wav");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), false, nullptr, 9));
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(nullptr, false, buffer, sizeof buffer));
}

TEST(FileURLs, AreFreedByTheirLastRelease)
{
    // Compared with a starting count, so objects that already exist do not matter.
    long before = CFObjectLiveCount();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                           reinterpret_cast<const UInt8*>("/tmp/x.wav"), 10, false);
    // Raw calls keep the count explicit: creation gives one reference, this makes two, and the
    // first release leaves one, so the URL must still be readable.
    CFRetain(url);
    CFRelease(url);
    EXPECT_EQ(PathOf(url), "/tmp/x.wav");
    CFRelease(url);
    EXPECT_EQ(CFObjectLiveCount(), before);
}

}  // namespace
