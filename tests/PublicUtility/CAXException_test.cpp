/*
 * Checks how FormatError turns an OSStatus into text, and what the two exception types carry from
 * throw to catch. Most text checks go through Formatted, which surrounds the documented buffer
 * with marker bytes so that missing terminators show. The table of statuses serves twice: once
 * against the expected texts, and again through RenderAll, whose results under other locales must
 * equal those under "C". The exception tests need no shared state, but the locale test changes the
 * locale of the whole process and has to put it back.
 */
#include "CAXException.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Latin1Locale.h"
#include "TemporaryDirectory.h"

namespace {

std::string Formatted(OSStatus status)
{
    // Four spare bytes follow the documented size, and all are filled with 'X'. A text without a
    // terminator in its proper part then fails the memchr check, and strnlen still stops at the
    // end of the array.
    char buffer[CAXException::kFormatErrorBufferSize + 4];
    memset(buffer, 'X', sizeof buffer);
    char* result = CAXException::FormatError(buffer, status);
    EXPECT_EQ(result, buffer);
    EXPECT_NE(memchr(buffer, '\0', CAXException::kFormatErrorBufferSize), nullptr)
        << "text longer than the documented buffer";
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// The code is unsigned so that values with the top bit set can be written in hex; callers cast it
// to OSStatus.
struct StatusRow {
    UInt32 code;
    const char* text;
};

// A status is quoted when all four of its bytes are printable: 0x77686174 is 77 68 61 74, so
// 'what'. The rows with 7F, 1F, 00, 80, E2 and FF spoil one byte at a time, in each position, and
// expect the decimal number. Quotes and backslashes appear unescaped.
const StatusRow kStatusRows[] = {
    {0, "0"},
    {1, "1"},
    {UInt32(-50), "-50"},
    {0x77686174, "'what'"},
    {0x20202020, "'    '"},
    {0x7E7E7E7E, "'~~~~'"},
    {0x21212121, "'!!!!'"},
    {0x7768617F, "2003329407"},
    {0x7768611F, "2003329311"},
    {0x1F686174, "526934388"},
    {0x77006174, "1996513652"},
    {0xE2686174, "-496475788"},
    {0x77688074, "2003337332"},
    {0x776861FF, "2003329535"},
    {0x80000000, "-2147483648"},
    {0x7FFFFFFF, "2147483647"},
    {0xFFFFFFFF, "-1"},
    {0x27272727, "''''''"},
    {0x5C5C5C5C, "'\\\\\\\\'"},
};

TEST(CAXException, FormatErrorTable)
{
    for (const StatusRow& row : kStatusRows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(Formatted(OSStatus(row.code)), row.text);
    }
}

TEST(CAXException, FormatErrorLongestTextFillsTwelveBytes)
{
    // Exactly the documented size on the heap, so that an overrun is caught
    // by the sanitizer build.
    std::unique_ptr<char[]> buffer(new char[CAXException::kFormatErrorBufferSize]);
    // The longest text is the most negative number: 11 characters and the terminator, which the
    // comparison of 12 bytes includes.
    CAXException::FormatError(buffer.get(), OSStatus(0x80000000u));
    EXPECT_EQ(memcmp(buffer.get(), "-2147483648", 12), 0);

    // Four characters, two quotes and the terminator make 7 bytes, so a quoted code must fit a
    // buffer shorter than the documented one.
    char quoted[7];
    CAXException::FormatError(quoted, OSStatus(0x6F707573));
    EXPECT_EQ(memcmp(quoted, "'opus'", 7), 0);
}

TEST(CAXException, FormatErrorPrintableRangeIsExactlyAscii)
{
    // Each byte value in the lowest position, the other three printable.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        // For byte 0x7E the text is 'abc~'; for 0x7F it is 1633837951.
        const OSStatus status = OSStatus(0x61626300u | UInt32(byte));
        const std::string text = Formatted(status);
        if (byte >= 0x20 && byte <= 0x7E)
            EXPECT_EQ(text, std::string("'abc") + char(byte) + "'");
        else
            EXPECT_EQ(text, std::to_string(status));
    }
}

const size_t kStatusRowCount = sizeof kStatusRows / sizeof kStatusRows[0];

// Every row of the table and every value of the top byte, as rendered under
// the current locale.
std::vector<std::string> RenderAll()
{
    // The order is fixed, 19 table rows and then 256 top bytes, so two results can be compared as
    // whole vectors.
    std::vector<std::string> texts;
    for (size_t i = 0; i < kStatusRowCount; ++i)
        texts.push_back(Formatted(OSStatus(kStatusRows[i].code)));
    for (UInt32 byte = 0; byte < 256; ++byte)
        texts.push_back(Formatted(OSStatus(byte << 24 | 0x616263u)));
    return texts;
}

TEST(CAXException, FormatErrorIgnoresLocale)
{
    // Copied into a string because later setlocale calls may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = setlocale(LC_ALL, nullptr);
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    const std::vector<std::string> inC = RenderAll();

    int tried = 0;
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.ISO-8859-1"}) {
        // A locale that is not installed gives null and is passed over without counting as tried.
        if (!setlocale(LC_ALL, name))
            continue;
        ++tried;
        SCOPED_TRACE(name);
        EXPECT_EQ(RenderAll(), inC);
    }

    // A single-byte locale is where a classification that follows the
    // locale would differ: 0xE9 prints there.
    const TemporaryDirectory latin1Dir("formaterror-locale");
    if (BuildLatin1Locale(latin1Dir.path())) {
        // glibc looks in LOCPATH when setlocale loads a locale, so the variable has to be set
        // first.
        setenv("LOCPATH", latin1Dir.path().c_str(), 1);
        // Without the isprint check, a locale that does not class 0xE9 as printable would pass
        // while proving nothing.
        if (setlocale(LC_ALL, "en_US.ISO-8859-1") && isprint(0xE9)) {
            ++tried;
            SCOPED_TRACE("generated en_US.ISO-8859-1");
            EXPECT_EQ(RenderAll(), inC);
            EXPECT_EQ(Formatted(OSStatus(0xE9616263u)), std::to_string(OSStatus(0xE9616263u)));
        }
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }

    // Restored before the skip below, so that later tests in this process start from the locale
    // this one found.
    setlocale(LC_ALL, previous.c_str());
    if (tried == 0)
        GTEST_SKIP() << "no locale other than C is available";
}

TEST(CAXException, OperationTextIsCopied)
{
    const CAXException e("AudioQueueStart", -50);
    EXPECT_STREQ(e.operation, "AudioQueueStart");
    EXPECT_EQ(e.status, -50);
}

TEST(CAXException, NullOperationGivesEmptyText)
{
    const CAXException e(nullptr, OSStatus(0x77686174));
    EXPECT_STREQ(e.operation, "");
    EXPECT_EQ(e.status, 0x77686174);
}

TEST(CAXException, OperationTextIsCutAt255Characters)
{
    // The field has 256 bytes, one of them for the terminator, so kept is the smaller of length
    // and 255.
    struct Row {
        size_t length;
        size_t kept;
    } rows[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {257, 255}, {1000, 255}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        // Heap text of exactly length + 1 bytes: reading past the terminator
        // is caught by the sanitizer build.
        std::unique_ptr<char[]> text(new char[row.length + 1]);
        // The letters cycle, so text copied from a wrong position would differ from the source.
        for (size_t i = 0; i < row.length; ++i)
            text[i] = char('a' + i % 26);
        text[row.length] = '\0';
        const CAXException e(text.get(), 1);
        EXPECT_EQ(strnlen(e.operation, sizeof e.operation), row.kept);
        EXPECT_EQ(memcmp(e.operation, text.get(), row.kept), 0);
        EXPECT_EQ(e.operation[row.kept], '\0');
    }
}

TEST(CAXException, IsAPlainValueCopiedWhole)
{
    static_assert(!std::is_polymorphic<CAXException>::value, "no virtual operations");
    static_assert(std::is_trivially_copyable<CAXException>::value, "copied as bytes");
    static_assert(sizeof(CAXException::operation) == 256, "256-character operation text");
    static_assert(std::is_same<decltype(CAXException::status), OSStatus>::value, "status is an OSStatus");

    try {
        throw CAXException("AudioFileOpenURL", OSStatus(0x666D743F));
    } catch (CAXException e) {
        EXPECT_STREQ(e.operation, "AudioFileOpenURL");
        char buffer[CAXException::kFormatErrorBufferSize];
        EXPECT_STREQ(CAXException::FormatError(buffer, e.status), "'fmt?'");
    }
}

TEST(CAException, CarriesItsStatus)
{
    static_assert(!std::is_polymorphic<CAException>::value, "no virtual operations");
    struct Row {
        OSStatus status;
    } rows[] = {{0}, {-50}, {OSStatus(0x80000000u)}, {0x7FFFFFFF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        try {
            throw CAException(row.status);
        } catch (CAException e) {
            // The status has now been through the throw, the catch by value and one more copy.
            const CAException copy = e;
            EXPECT_EQ(copy.status, row.status);
        }
    }
}

}  // namespace
