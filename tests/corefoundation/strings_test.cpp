/*
 * Exercises creating, measuring, converting, slicing and searching CFStrings. Text enters as
 * UTF-8, is measured and indexed in UTF-16 units, and is converted back to bytes for checking, so
 * many cases use characters whose byte and unit counts differ. Tables drive the decoding,
 * substring and search tests, with null and buffer-size cases tested separately. The extension
 * tests at the end chain a backward search with a substring, which works because both count in the
 * same units.
 */
#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "CFTestSupport.h"

namespace {

// An invalid row expects creation to fail, so its length is a placeholder that the test does not
// read.
struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    CFIndex utf16Length;  // when valid
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Decoding : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, AcceptsOnlyWellFormedText)
{
    const Utf8Case& c = GetParam();
    CFHolder<CFStringRef> string = MakeString(c.bytes);
    // Malformed input must give no string at all, not one with replacement characters, so there is
    // nothing further to measure.
    if (!c.valid) {
        EXPECT_EQ(string, nullptr);
        return;
    }
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(CFStringGetLength(string.get()), c.utf16Length);
    EXPECT_EQ(TextOf(string.get()), c.bytes);  // converts back byte for byte
}

// Valid and invalid rows meet at the limits of UTF-8. ED 9F BF is U+D7FF and EE 80 80 is U+E000,
// the neighbours of the surrogate range; F4 8F BF BF is U+10FFFF, and F4 90 80 80 is one beyond
// it. Overlong rows spell a code point in more bytes than it needs, such as C0 80 for zero. The
// mixed row has length 8: one unit for a, two for the emoji, one for the Cyrillic letter and four
// for .caf. One literal is split so that its final a is not read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    testing::Values(
        Utf8Case{"empty", "", true, 0}, Utf8Case{"ascii", "take1.aiff", true, 10},
        Utf8Case{"twoByte", "\xC3\xA9t\xC3\xA9", true, 3}, Utf8Case{"threeByte", "\xE2\x82\xAC", true, 1},
        Utf8Case{"lastBeforeSurrogates", "\xED\x9F\xBF", true, 1},
        Utf8Case{"firstAfterSurrogates", "\xEE\x80\x80", true, 1},
        Utf8Case{"lastOfBasicPlane", "\xEF\xBF\xBF", true, 1}, Utf8Case{"emojiIsTwoUnits", "\xF0\x9F\x98\x80", true, 2},
        Utf8Case{"firstBeyondBasicPlane", "\xF0\x90\x80\x80", true, 2},
        Utf8Case{"highestCodePoint", "\xF4\x8F\xBF\xBF", true, 2},
        Utf8Case{"mixed", "a\xF0\x9F\x8E\xB5\xD0\x96.caf", true, 8}, Utf8Case{"loneContinuation", "\x80", false, 0},
        Utf8Case{"continuationAfterAscii", "abc\xBF", false, 0}, Utf8Case{"overlongNul", "\xC0\x80", false, 0},
        Utf8Case{"overlongTwoByte", "\xC1\xBF", false, 0}, Utf8Case{"overlongSlash", "\xE0\x80\xAF", false, 0},
        Utf8Case{"overlongThreeByte", "\xE0\x9F\xBF", false, 0},
        Utf8Case{"overlongFourByte", "\xF0\x8F\xBF\xBF", false, 0}, Utf8Case{"highSurrogate", "\xED\xA0\x80", false, 0},
        Utf8Case{"lowSurrogate", "\xED\xBF\xBF", false, 0},
        Utf8Case{"surrogatePairEncodedSeparately", "\xED\xA0\xBD\xED\xB8\x80", false, 0},
        Utf8Case{"aboveHighestCodePoint", "\xF4\x90\x80\x80", false, 0},
        Utf8Case{"leadF5", "\xF5\x80\x80\x80", false, 0}, Utf8Case{"fiveByteForm", "\xF8\x88\x80\x80\x80", false, 0},
        Utf8Case{"byteFE", "\xFE", false, 0}, Utf8Case{"byteFF", "name\xFF.wav", false, 0},
        Utf8Case{"truncatedTwoByte", "\xC3", false, 0}, Utf8Case{"truncatedThreeByte", "\xE2\x82", false, 0},
        Utf8Case{"truncatedFourByte", "\xF0\x9F\x98", false, 0}, Utf8Case{"truncatedAtEnd", "song.aif\xC3", false, 0},
        Utf8Case{"truncatedBeforeAscii",
                 "\xE2\x82"
                 "a",
                 false, 0},
        Utf8Case{"latin1NotUtf8", "caf\xE9.wav", false, 0}),
    [](const testing::TestParamInfo<Utf8Case>& test) { return std::string(test.param.name); });

TEST(StringCreation, RefusesNullTextAndOtherEncodings)
{
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, nullptr, kCFStringEncodingUTF8), nullptr);
    // The text itself is acceptable here, so the refusal comes from the encoding argument.
    EXPECT_EQ(CFStringCreateWithCString(kCFAllocatorDefault, "abc", 0x0600), nullptr);
}

// The size argument counts the terminating zero, so five bytes of text need a size of six.
TEST(StringGetCString, NeedsRoomForTheTerminatingZero)
{
    CFHolder<CFStringRef> string = MakeString("\xC3\xA9t\xC3\xA9");  // 5 bytes
    char buffer[8];
    // The filler makes a stray write visible: with a size of 5, index 5 is the first byte the call
    // may not touch.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(CFStringGetCString(string.get(), buffer, 5, kCFStringEncodingUTF8));
    EXPECT_EQ(buffer[5], 'x');  // wrote nothing past what it was given
    // Must stop on failure, since the next check reads the buffer up to a terminating zero that
    // would not be guaranteed.
    ASSERT_TRUE(CFStringGetCString(string.get(), buffer, 6, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
    // From here each call spoils one argument and keeps the others usable: the buffer, the size,
    // the encoding, then the string.
    EXPECT_FALSE(CFStringGetCString(string.get(), nullptr, 6, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(string.get(), buffer, 0, kCFStringEncodingUTF8));
    EXPECT_FALSE(CFStringGetCString(string.get(), buffer, 8, 0x0600));
    EXPECT_FALSE(CFStringGetCString(nullptr, buffer, 8, kCFStringEncodingUTF8));
}

TEST(StringGetCString, RefusesHalfOfASurrogatePair)
{
    CFHolder<CFStringRef> string = MakeString("a\xF0\x9F\x98\x80");
    // The text is three units: the letter, then the two halves of the emoji. Taking two units cuts
    // the pair, which substring creation permits.
    CFHolder<CFStringRef> half(CFStringCreateWithSubstring(kCFAllocatorDefault, string.get(), CFRangeMake(0, 2)));
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(CFStringGetLength(half.get()), 2);
    // A lone surrogate has no UTF-8 form, so the conversion fails as a whole instead of returning
    // the leading letter.
    EXPECT_EQ(TextOf(half.get()), "<none>");
}

TEST(StringLength, OfNullIsZero) { EXPECT_EQ(CFStringGetLength(nullptr), 0); }

// Ranges are in UTF-16 units and refer to the fixed string built in the test; changing that string
// means recomputing every row.
struct SubstringCase {
    const char* name;
    CFRange range;
    const char* expected;  // null: no string
};

void PrintTo(const SubstringCase& c, std::ostream* out) { *out << c.name; }

class Substrings : public testing::TestWithParam<SubstringCase> {};

// "héllo😀": 7 UTF-16 units, the emoji at 5 and 6.
TEST_P(Substrings, StayInsideTheString)
{
    const SubstringCase& c = GetParam();
    CFHolder<CFStringRef> string = MakeString("h\xC3\xA9llo\xF0\x9F\x98\x80");
    // Pins the length that the table's boundary rows rely on.
    ASSERT_EQ(CFStringGetLength(string.get()), 7);
    CFHolder<CFStringRef> part(CFStringCreateWithSubstring(kCFAllocatorDefault, string.get(), c.range));
    // Null and empty are different outcomes: a range of length zero inside the string gives a
    // real, empty string, while a range outside it gives null.
    if (c.expected == nullptr) {
        EXPECT_EQ(part, nullptr);
    } else {
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(TextOf(part.get()), c.expected);
    }
}

// A start equal to the length is allowed when nothing is taken, so {7, 0} succeeds and {8, 0} does
// not. For {1, LONG_MAX}, adding start and length would overflow; comparing the length with the 6
// units left after the start rejects it without that sum.
INSTANTIATE_TEST_SUITE_P(
    Table, Substrings,
    testing::Values(SubstringCase{"whole", {0, 7}, "h\xC3\xA9llo\xF0\x9F\x98\x80"},
                    SubstringCase{"emptyAtStart", {0, 0}, ""}, SubstringCase{"emptyAtEnd", {7, 0}, ""},
                    SubstringCase{"middle", {1, 3}, "\xC3\xA9ll"}, SubstringCase{"emoji", {5, 2}, "\xF0\x9F\x98\x80"},
                    SubstringCase{"pastTheEnd", {0, 8}, nullptr}, SubstringCase{"startPastTheEnd", {8, 0}, nullptr},
                    SubstringCase{"negativeStart", {-1, 1}, nullptr}, SubstringCase{"negativeLength", {3, -1}, nullptr},
                    SubstringCase{"hugeStart", {LONG_MAX, 1}, nullptr},
                    SubstringCase{"hugeLengthWouldWrap", {1, LONG_MAX}, nullptr}),
    [](const testing::TestParamInfo<SubstringCase>& test) { return std::string(test.param.name); });

TEST(Substrings, OfNullIsNull)
{
    // The range {0, 0} would suit even an empty string, so null is the reason for the refusal.
    EXPECT_EQ(CFStringCreateWithSubstring(kCFAllocatorDefault, nullptr, CFRangeMake(0, 0)), nullptr);
}

struct FindCase {
    const char* name;
    const char* text;
    const char* what;
    CFOptionFlags options;
    CFIndex location;  // kCFNotFound when absent
};

void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, ReportsTheRangeInUtf16Units)
{
    const FindCase& c = GetParam();
    CFHolder<CFStringRef> text = MakeString(c.text);
    CFHolder<CFStringRef> what = MakeString(c.what);
    // A null argument also yields kCFNotFound, so without these checks a badly encoded literal
    // could satisfy a row that expects no match.
    ASSERT_NE(text, nullptr);
    ASSERT_NE(what, nullptr);
    CFRange found = CFStringFind(text.get(), what.get(), c.options);
    EXPECT_EQ(found.location, c.location);
    // A match is as long as the text sought, also when case is ignored; a miss has length zero.
    EXPECT_EQ(found.length, c.location == kCFNotFound ? 0 : CFStringGetLength(what.get()));
}

// Searching backwards changes which match wins, not how it is counted: the last dot of
// "archive.tar.gz" is at 11 from the start. Matches may overlap, so "aa" in "aaa" is found at 0
// forwards and 1 backwards. An emoji takes two units, which puts the dot after it and "song" at 6.
// An empty search text is never found, even in a non-empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, Find,
    testing::Values(
        FindCase{"firstDot", "archive.tar.gz", ".", 0, 7},
        FindCase{"lastDot", "archive.tar.gz", ".", kCFCompareBackwards, 11},
        FindCase{"dotInDirectory", "dir.old/name", ".", kCFCompareBackwards, 3},
        FindCase{"trailingDot", "name.", ".", kCFCompareBackwards, 4},
        FindCase{"noDot", "name", ".", kCFCompareBackwards, kCFNotFound},
        FindCase{"emptyText", "", ".", kCFCompareBackwards, kCFNotFound},
        FindCase{"afterEmoji", "\xF0\x9F\x8E\xB5song.aiff", ".", kCFCompareBackwards, 6},
        FindCase{"afterCyrillic", "\xD0\xB7\xD0\xB2\xD1\x83\xD0\xBA.wav", ".", kCFCompareBackwards, 4},
        FindCase{"exactCaseOnly", "Take1.AIFF", "aiff", 0, kCFNotFound},
        FindCase{"ignoringCase", "Take1.AIFF", "aiff", kCFCompareCaseInsensitive, 6},
        FindCase{"ignoringAccentedCase", "\xC3\x89T\xC3\x89.wav", "\xC3\xA9t\xC3\xA9", kCFCompareCaseInsensitive, 0},
        FindCase{"ignoringGreekCase", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x86\xCE\xB9",
                 kCFCompareCaseInsensitive, 2},
        FindCase{"ignoringCaseBackwards", "aAbAAb", "aab", kCFCompareCaseInsensitive | kCFCompareBackwards, 3},
        FindCase{"overlappingForwards", "aaa", "aa", 0, 0},
        FindCase{"overlappingBackwards", "aaa", "aa", kCFCompareBackwards, 1},
        FindCase{"wholeText", "abc", "abc", kCFCompareBackwards, 0},
        FindCase{"longerThanText", "ab", "abc", 0, kCFNotFound}, FindCase{"emptyNeedle", "abc", "", 0, kCFNotFound}),
    [](const testing::TestParamInfo<FindCase>& test) { return std::string(test.param.name); });

TEST(Find, WithNullFindsNothing)
{
    CFHolder<CFStringRef> text = MakeString("a.b");
    CFRange none = CFStringFind(text.get(), nullptr, 0);
    EXPECT_EQ(none.location, kCFNotFound);
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(CFStringFind(nullptr, text.get(), 0).location, kCFNotFound);
}

// The extension of a file name: after its last dot, to the end.
std::string ExtensionOf(const char* name)
{
    CFHolder<CFStringRef> string = MakeString(name);
    CFHolder<CFStringRef> dot = MakeString(".");
    CFRange found = CFStringFind(string.get(), dot.get(), kCFCompareBackwards);
    if (found.location == kCFNotFound)
        return "<no dot>";
    // Steps past the dot. For "archive.tar.gz" the dot is at 11, so the start is 12 and 14 - 12 =
    // 2 units remain, "gz". With a final dot the start equals the length and the result is empty,
    // not null.
    CFIndex start = found.location + found.length;
    CFHolder<CFStringRef> extension(CFStringCreateWithSubstring(
        kCFAllocatorDefault, string.get(), CFRangeMake(start, CFStringGetLength(string.get()) - start)));
    return extension == nullptr ? "<no substring>" : TextOf(extension.get());
}

TEST(Extensions, AreTheTextAfterTheLastDot)
{
    // The search knows nothing of path separators, so a dot in a directory name counts when the
    // last component has none.
    EXPECT_EQ(ExtensionOf("dir.old/name"), "old/name");
    EXPECT_EQ(ExtensionOf("name."), "");
    EXPECT_EQ(ExtensionOf("name"), "<no dot>");
    EXPECT_EQ(ExtensionOf("archive.tar.gz"), "gz");
    EXPECT_EQ(ExtensionOf("/music/\xF0\x9F\x8E\xB5 live.aiff"), "aiff");
    // Two emoji fill units 0 to 3, so the dot is at 4 and the extension is units 5 to 7. Byte
    // offsets mixed in here would cut the wrong part.
    EXPECT_EQ(ExtensionOf("\xF0\x9F\x98\x80\xF0\x9F\x98\x80.m4a"), "m4a");
    EXPECT_EQ(ExtensionOf("t\xC3\xA9l\xC3\xA9.\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
