// The four-character code text functions, and the file format registry built
// over substituted platform queries.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CAAudioFileFormats.h"
#include "FourCCText.h"
#include "Latin1Locale.h"
#include "TemporaryDirectory.h"

// ---- Four-character codes as text ----

struct ParseCase {
    // An escape counts by its length in the text, not as one character, so `consumed` for the text
    // ab\x41 is 6: two plain characters and a four-character escape.
    const char* text;
    int consumed;  // 0: malformed
    // Compared only when `consumed` is not 0. Malformed rows carry 0 here as a filler, and the
    // test then expects the caller's variable to keep its earlier value.
    OSType code;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter in failure
// messages. Without it the struct would be printed as raw bytes.
static void PrintTo(const ParseCase& c, std::ostream* os) { *os << "'" << c.text << "'"; }

class StrToOSTypeTest : public testing::TestWithParam<ParseCase> {};

// Checks both results of one parse: the count of characters read and the code. A parse that fails
// must return 0 and must not write the output at all, not even a partly assembled code.
TEST_P(StrToOSTypeTest, ParsesOrLeavesCodeAlone)
{
    const ParseCase& c = GetParam();
    // No row of the table expects this value, so a parser that does not write on success, or does
    // write on failure, cannot pass by chance.
    const OSType untouched = 0xDEADBEEF;
    OSType code = untouched;
    EXPECT_EQ(StrToOSType(c.text, code), c.consumed);
    EXPECT_EQ(code, c.consumed == 0 ? untouched : c.code);
}

// A code takes four units, each a plain byte or a backslash, a lowercase x and two hex digits.
// Three units followed by the end of the text are padded with a space: "aac" gives 61 61 63 20
// with 3 consumed, while "aac " gives the same code with 4. Fewer than three units, or a broken
// escape among the first four, is malformed. Text after the fourth unit is ignored, as "abcdef"
// shows.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToOSTypeTest,
    testing::Values(ParseCase{"lpcm", 4, 0x6C70636D}, ParseCase{"aac", 3, 0x61616320}, ParseCase{"aac ", 4, 0x61616320},
                    ParseCase{"abcdef", 4, 0x61626364}, ParseCase{"", 0, 0}, ParseCase{"a", 0, 0},
                    ParseCase{"ab", 0, 0}, ParseCase{"\\x00\\x00\\x00\\x01", 16, 1},
                    ParseCase{"ab\\x41", 6, 0x61624120}, ParseCase{"\\x4fabc", 7, 0x4F616263},
                    ParseCase{"\\x4Fabc", 7, 0x4F616263}, ParseCase{"\\xFf\\xfF\\xff\\xFF", 16, 0xFFFFFFFF},
                    ParseCase{"\\x5cxyz", 7, 0x5C78797A},
                    ParseCase{"\xe9t\xe9s", 4, 0xE974E973},  // bytes above 0x7F stand for themselves
                    ParseCase{"ab\\x00", 6, 0x61620020},     // an escaped zero is a byte like any other
                    ParseCase{"\\X4Fabc", 0, 0}, ParseCase{"\\y4Fabc", 0, 0}, ParseCase{"\\x4", 0, 0},
                    ParseCase{"\\xg0abc", 0, 0}, ParseCase{"\\x0gabc", 0, 0}, ParseCase{"\\x", 0, 0},
                    ParseCase{"\\", 0, 0}, ParseCase{"abc\\", 0, 0}, ParseCase{"abc\\x4", 0, 0},
                    ParseCase{"a\\x41", 0, 0},         // two units, then the end
                    ParseCase{"ab\\x41\\x4", 0, 0}));  // the fourth unit is cut short

struct RenderCase {
    // The rendered text always stands for all four bytes, so the trailing space of 0x61616320 is
    // kept and not trimmed back to "aac".
    OSType code;
    const char* text;
};

class OSTypeToStrTest : public testing::TestWithParam<RenderCase> {};

TEST_P(OSTypeToStrTest, Renders)
{
    // The longest rendering is four escapes of four characters each, 16 characters plus the
    // terminator, as the row for 0xFFFFFFFF shows.
    char buffer[kOSTypeTextBufferSize];
    // Filling the buffer with a visible character means a missing terminator shows up as a wrong
    // string. Leftover zero bytes on the stack could otherwise end the text by luck.
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(OSTypeToStr(buffer, GetParam().code), buffer);
    EXPECT_STREQ(buffer, GetParam().text);
}

// Bytes from 0x20 to 0x7E come out as themselves, and the rows 0x1F207E41 and 0x617F6263 test both
// edges: 1F and 7F are escaped, 20 and 7E are not. The backslash, 0x5C, lies inside that range but
// is escaped too, because the parser would otherwise take it for the start of an escape. Escapes
// use lowercase hex digits.
INSTANTIATE_TEST_SUITE_P(Codes, OSTypeToStrTest,
                         testing::Values(RenderCase{0x6C70636D, "lpcm"}, RenderCase{0x61616320, "aac "},
                                         RenderCase{0, "\\x00\\x00\\x00\\x00"}, RenderCase{0x5C616263, "\\x5cabc"},
                                         RenderCase{0x617F6263, "a\\x7fbc"}, RenderCase{0x61628063, "ab\\x80c"},
                                         RenderCase{0x616263FF, "abc\\xff"}, RenderCase{0x1F207E41, "\\x1f ~A"},
                                         RenderCase{0xFFFFFFFF, "\\xff\\xff\\xff\\xff"}));

// Renders a code, parses the text and expects the same code back. The assertions return from this
// helper only, so the loops that call it go on to the next code after a failure.
static void ExpectRoundTrip(OSType code)
{
    char buffer[kOSTypeTextBufferSize];
    OSTypeToStr(buffer, code);
    for (const char* p = buffer; *p; ++p)
        ASSERT_TRUE(*p >= 0x20 && *p <= 0x7E) << "code " << code << " rendered a byte outside 0x20..0x7E";
    // The complement differs from the code in every bit, so the comparison below cannot succeed
    // unless the parser really wrote its output.
    OSType parsed = ~code;
    // The count must cover the whole text. A parser that stopped early and padded could still
    // yield the right code for one ending in a space, and only the count would show it.
    ASSERT_EQ(StrToOSType(buffer, parsed), int(std::strlen(buffer))) << buffer;
    ASSERT_EQ(parsed, code) << buffer;
}

TEST(FourCharCodeRoundTrip, EveryByteValueInEveryPosition)
{
    // Each base sets the neighbours of the byte under test: zeros, letters, 0xFF, backslashes and
    // spaces. With base 0x61626364, shift 8 and byte 0x5C the code is 0x61625C64, rendered as
    // ab\x5cd. The d after the escape is itself a hex digit, so the parser must stop after exactly
    // two digits.
    for (OSType base : {0x00000000u, 0x61626364u, 0xFFFFFFFFu, 0x5C5C5C5Cu, 0x20202020u})
        for (int shift = 0; shift < 32; shift += 8)
            for (UInt32 byte = 0; byte < 256; ++byte)
                ExpectRoundTrip((base & ~(0xFFu << shift)) | (byte << shift));
}

TEST(FourCharCodeRoundTrip, SpreadOfCodes)
{
    // The seed is fixed and the standard defines this generator's sequence, so every run tests the
    // same 200000 codes and a failure can be repeated.
    std::mt19937 random(20261222);  // 32-bit values
    for (int i = 0; i < 200000; ++i)
        ExpectRoundTrip(OSType(random()));
}

// Guards against rendering through the C library's character classes, whose answers change with
// the locale. In a Latin-1 locale 0xE9 is printable, yet it still has to be escaped.
TEST(FourCharCodeRoundTrip, EscapingIgnoresTheLocale)
{
    const TemporaryDirectory directory("fourcc-locale");
    const bool built = BuildLatin1Locale(directory.path());
    // The C library looks for compiled locales under this path, so it has to be set before the
    // setlocale call that names the new one.
    setenv("LOCPATH", directory.path().c_str(), 1);
    const char* latin1 = built ? std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") : nullptr;
    char buffer[kOSTypeTextBufferSize];
    // Confirms that the locale in force really calls 0xE9 printable. If it did not, the rendering
    // would be escaped under either rule and the test would prove nothing.
    bool printable = latin1 != nullptr && std::isprint(0xE9);
    // Rendering must happen here, while the Latin-1 locale is still active. The result is only
    // stored now and compared after the locale has been put back.
    if (printable)
        OSTypeToStr(buffer, 0xE9A0FF41);
    // Locale and environment belong to the whole process. Both are restored before the skip or the
    // comparison below, so leaving the test early cannot affect the tests that run after it.
    std::setlocale(LC_CTYPE, "C");
    unsetenv("LOCPATH");
    // The skip also returns before the comparison, which matters because the buffer has not been
    // filled in this case.
    if (!printable)
        GTEST_SKIP() << "no Latin-1 locale could be made";
    EXPECT_STREQ(buffer, "\\xe9\\xa0\\xffA");
}

// ---- A substituted platform ----

static AudioStreamBasicDescription Variant(UInt32 formatID, UInt32 bits, bool bigEndian, Float64 rate = 44100)
{
    // Zeroing every field, including the reserved one, matters because later tests compare whole
    // descriptions with memcmp. A field left unset would make equal variants look different.
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = formatID;
    d.mFormatFlags =
        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | (bigEndian ? kAudioFormatFlagIsBigEndian : 0u);
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = 2;
    // Two interleaved channels, each rounded up to whole bytes: 24 bits give 3 bytes and a frame
    // of 6, 9 bits give 2 bytes and a frame of 4, and 0 bits, used here for compressed formats,
    // give 0. With one frame per packet, both sizes are the same.
    d.mBytesPerFrame = d.mBytesPerPacket = 2 * ((bits + 7) / 8);
    d.mFramesPerPacket = 1;
    return d;
}

struct FakeFormat {
    AudioFormatID formatID;
    std::vector<AudioStreamBasicDescription> variants;
    // The two flags fail different steps: this one the query for the size, the next one the read
    // that follows a size already reported. The registry has to end with no variants either way.
    bool variantsSizeFails = false;
    bool variantsReadFails = false;
};

struct FakeFileType {
    // The platforms below are written as brace lists, so the order of these fields matters. A
    // single `true` after the formats sets `extensionsFail`. Adding or moving a field ahead of it
    // would silently change what those lists mean.
    AudioFileTypeID fileType;
    const char* name;  // null: the name query fails
    std::vector<const char*> extensions;
    std::vector<FakeFormat> formats;
    bool extensionsFail = false;
    bool formatIDsSizeFails = false;
    bool formatIDsReadFails = false;
    UInt32 formatIDsReadShort = 0;  // formats the read leaves out although the size counted them
    bool named = false;             // the build has reached this record
};

struct FakePlatform {
    std::vector<FakeFileType> types;
    std::vector<UInt32> encodable;
    std::vector<UInt32> decodable;
    // Matched against the whole text that `Fails` receives, so only queries that go through
    // `Fails` can be made to fail by this string. The others have their own flags in the file type
    // or format records.
    std::string failing;  // the query that fails: "size afwf", "read acof", ...
    // Added to the reported byte size of the writable type list, to make a size that is not a
    // multiple of four.
    UInt32 writableTypesExtraBytes = 0;
    // Holds the queries passed to `Fails` and the name queries that reach a record, in the order
    // made. Extension lists, format ID reads and variant queries are not logged.
    std::vector<std::string> calls;
    // The record whose name was asked for last. It points into `types`, so that vector must not
    // grow, shrink or move once a build has begun. The tests make all their changes before
    // building.
    FakeFileType* current = nullptr;
    std::string problem;  // the first misuse of a query, if any
};

// The queries are plain function pointers with no context argument, so the fakes reach their
// platform through this global. It must point at a live platform before a registry is constructed.
static FakePlatform* gFake;

static const OSStatus kFakeFailure = -1234;

static void Misuse(const std::string& what)
{
    // Keeps the first report only, so the message names the original wrong query and not one that
    // followed from it. `Build` checks that it is still empty after the constructor returns.
    if (gFake->problem.empty())
        gFake->problem = what;
}

static bool Fails(const std::string& call)
{
    // Logged before the comparison, so a query that fails still appears as the last entry of
    // `calls`. The expected lists of the early failure cases depend on this.
    gFake->calls.push_back(call);
    return gFake->failing == call;
}

// Copies as many whole items as the caller's size allows.
static void CopyOut(const void* items, UInt32 itemSize, size_t count, UInt32* ioDataSize, void* outData)
{
    // Integer division drops a partial item: 15 bytes of room for 4-byte codes hold 3. The size is
    // then set to the bytes really copied, which can be less than the caller offered.
    size_t n = std::min<size_t>(count, *ioDataSize / itemSize);
    // An empty vector may return a null data pointer, which must not be passed to memcpy even with
    // a length of 0.
    if (n > 0)
        std::memcpy(outData, items, n * itemSize);
    *ioDataSize = UInt32(n * itemSize);
}

// Resolves a file type specifier to the record being built. It accepts only the type whose name
// was asked for last, so a query for any other type, or one made before the first name query, is
// reported as misuse and returns null.
static FakeFileType* TypeFor(UInt32 specifierSize, void* specifier)
{
    if (specifierSize != sizeof(AudioFileTypeID)) {
        Misuse("file type specifier of " + std::to_string(specifierSize) + " bytes");
        return nullptr;
    }
    AudioFileTypeID type;
    // The specifier arrives as an untyped pointer. Copying the bytes avoids assuming anything
    // about its alignment, and the size check above ensures there are exactly enough of them.
    std::memcpy(&type, specifier, sizeof(type));
    if (gFake->current == nullptr || gFake->current->fileType != type) {
        Misuse("query for " + FourCCText(type) + " outside its record");
        return nullptr;
    }
    return gFake->current;
}

// Resolves a pair of file type and format ID. The file type half goes through `TypeFor`, so
// variant queries are held to the same rule of staying within the current record.
static FakeFormat* FormatFor(UInt32 specifierSize, void* specifier)
{
    if (specifierSize != sizeof(AudioFileTypeAndFormatID)) {
        Misuse("variant specifier of " + std::to_string(specifierSize) + " bytes");
        return nullptr;
    }
    AudioFileTypeAndFormatID pair;
    std::memcpy(&pair, specifier, sizeof(pair));
    FakeFileType* type = TypeFor(sizeof(pair.mFileType), &pair.mFileType);
    if (type == nullptr)
        return nullptr;
    // Returns the first format with the ID. A type that lists one ID twice therefore answers both
    // queries from its first entry.
    for (FakeFormat& format : type->formats)
        if (format.formatID == pair.mFormatID)
            return &format;
    Misuse("variants of unlisted format " + FourCCText(pair.mFormatID));
    return nullptr;
}

static OSStatus FakeGlobalInfoSize(AudioFilePropertyID property, UInt32 specifierSize, void* specifier,
                                   UInt32* outDataSize)
{
    // Global information sizes are answered in bytes, as the platform does, and the output is
    // written only on success.
    switch (property) {
    case kAudioFileGlobalInfo_WritableTypes:
        if (Fails("size afwf"))
            return kFakeFailure;
        *outDataSize = UInt32(gFake->types.size() * 4 + gFake->writableTypesExtraBytes);
        return 0;
    case kAudioFileGlobalInfo_AvailableFormatIDs: {
        FakeFileType* type = TypeFor(specifierSize, specifier);
        if (type == nullptr)
            return kPlatformParamErr;
        // `Fails` stands on the left so that the query is logged even when the record's own flag
        // is what makes it fail.
        if (Fails("size fmid " + FourCCText(type->fileType)) || type->formatIDsSizeFails)
            return kFakeFailure;
        *outDataSize = UInt32(type->formats.size() * 4);
        return 0;
    }
    // Not logged through `Fails`, which is why the expected call lists contain no variant queries.
    // A failure here comes only from the flag on the format.
    case kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat: {
        FakeFormat* format = FormatFor(specifierSize, specifier);
        if (format == nullptr)
            return kPlatformParamErr;
        if (format->variantsSizeFails)
            return kFakeFailure;
        *outDataSize = UInt32(format->variants.size() * sizeof(AudioStreamBasicDescription));
        return 0;
    }
    // A property that no case handles counts as misuse, so a new query added to the registry makes
    // `Build` fail until the fake learns to answer it.
    default: Misuse("size of " + FourCCText(property)); return kPlatformUnknownProperty;
    }
}

static OSStatus FakeGlobalInfo(AudioFilePropertyID property, UInt32 specifierSize, void* specifier, UInt32* ioDataSize,
                               void* outData)
{
    switch (property) {
    case kAudioFileGlobalInfo_WritableTypes: {
        if (Fails("read afwf"))
            return kFakeFailure;
        // The codes are handed out in the order of `types`, duplicates included. The registry's
        // later queries follow this order, and its sorted table differs from it.
        std::vector<UInt32> codes;
        for (const FakeFileType& type : gFake->types)
            codes.push_back(type.fileType);
        CopyOut(codes.data(), 4, codes.size(), ioDataSize, outData);
        return 0;
    }
    case kAudioFileGlobalInfo_FileTypeName: {
        // The build asks for each record's name first.
        AudioFileTypeID code;
        std::memcpy(&code, specifier, sizeof(code));
        // Cleared first, so that when no unused record matches, `TypeFor` reports a misuse instead
        // of answering for the previous record.
        gFake->current = nullptr;
        for (FakeFileType& type : gFake->types) {
            // The `named` flag lets one type appear twice. The first name query for "twin" selects
            // Twin A and marks it, and the second passes over it and selects Twin B. It also means
            // a platform serves one complete build only, so each test makes a fresh one.
            if (type.fileType == code && !type.named) {
                type.named = true;
                gFake->current = &type;
                break;
            }
        }
        FakeFileType* type = TypeFor(specifierSize, specifier);
        if (type == nullptr)
            return kPlatformParamErr;
        // Logged directly and not through `Fails`, so `failing` cannot stop a name query. A null
        // `name` does that instead.
        gFake->calls.push_back("read ftnm " + FourCCText(code));
        if (*ioDataSize != sizeof(CFStringRef)) {
            Misuse("name size " + std::to_string(*ioDataSize));
            return kPlatformBadPropertySize;
        }
        if (type->name == nullptr)
            return kFakeFailure;
        // The new string's reference goes to the caller with the copied pointer. The fake neither
        // keeps nor releases it, so from here the caller must release it.
        CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, type->name, kCFStringEncodingUTF8);
        std::memcpy(outData, &name, sizeof(name));
        return 0;
    }
    case kAudioFileGlobalInfo_ExtensionsForType: {
        FakeFileType* type = TypeFor(specifierSize, specifier);
        if (type == nullptr)
            return kPlatformParamErr;
        if (*ioDataSize != sizeof(CFArrayRef)) {
            Misuse("extension list size " + std::to_string(*ioDataSize));
            return kPlatformBadPropertySize;
        }
        // Checked after the size, so a wrong size is still reported as misuse for a type whose
        // extension query is meant to fail.
        if (type->extensionsFail)
            return kFakeFailure;
        std::vector<const void*> strings;
        for (const char* extension : type->extensions)
            strings.push_back(CFStringCreateWithCString(kCFAllocatorDefault, extension, kCFStringEncodingUTF8));
        CFArrayRef list = CFArrayCreate(kCFAllocatorDefault, strings.data(), CFIndex(strings.size()));
        // Drops the references made by the loop above, and only after the array has been created
        // from them. The array itself is not released here: its reference passes to the caller.
        for (const void* s : strings)
            CFRelease(s);
        std::memcpy(outData, &list, sizeof(list));
        return 0;
    }
    case kAudioFileGlobalInfo_AvailableFormatIDs: {
        FakeFileType* type = TypeFor(specifierSize, specifier);
        if (type == nullptr)
            return kPlatformParamErr;
        if (type->formatIDsReadFails)
            return kFakeFailure;
        std::vector<UInt32> ids;
        for (const FakeFormat& format : type->formats)
            ids.push_back(format.formatID);
        // Leaves the last IDs out although the size query counted them. With two formats and a
        // shortfall of 1, the size query says 8 bytes and the read returns 4. The shortfall must
        // not exceed the number of formats, because the subtraction is unsigned.
        CopyOut(ids.data(), 4, ids.size() - type->formatIDsReadShort, ioDataSize, outData);
        return 0;
    }
    case kAudioFileGlobalInfo_AvailableStreamDescriptionsForFormat: {
        FakeFormat* format = FormatFor(specifierSize, specifier);
        if (format == nullptr)
            return kPlatformParamErr;
        if (format->variantsReadFails)
            return kFakeFailure;
        CopyOut(format->variants.data(), sizeof(AudioStreamBasicDescription), format->variants.size(), ioDataSize,
                outData);
        return 0;
    }
    default: Misuse("read of " + FourCCText(property)); return kPlatformUnknownProperty;
    }
}

// Maps the two codec list properties to their vectors. Anything else is a misuse and gives null,
// which both callers turn into an unknown property status.
static const std::vector<UInt32>* FormatList(AudioFormatPropertyID property)
{
    if (property == kAudioFormatProperty_EncodeFormatIDs)
        return &gFake->encodable;
    if (property == kAudioFormatProperty_DecodeFormatIDs)
        return &gFake->decodable;
    Misuse("format property " + FourCCText(property));
    return nullptr;
}

static OSStatus FakeFormatPropertyInfo(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                       UInt32* outPropertyDataSize)
{
    const std::vector<UInt32>* list = FormatList(property);
    if (list == nullptr)
        return kPlatformUnknownProperty;
    // These lists are global, so the platform takes no specifier. A stray one is recorded but the
    // query is still answered, and `Build` then reports it.
    if (specifierSize != 0 || specifier != nullptr)
        Misuse("format list with a specifier");
    if (Fails("size " + FourCCText(property)))
        return kFakeFailure;
    *outPropertyDataSize = UInt32(list->size() * 4);
    return 0;
}

static OSStatus FakeFormatProperty(AudioFormatPropertyID property, UInt32 specifierSize, const void* specifier,
                                   UInt32* ioPropertyDataSize, void* outPropertyData)
{
    const std::vector<UInt32>* list = FormatList(property);
    if (list == nullptr)
        return kPlatformUnknownProperty;
    if (specifierSize != 0 || specifier != nullptr)
        Misuse("format list with a specifier");
    if (Fails("read " + FourCCText(property)))
        return kFakeFailure;
    // Reached even when the list is empty. Several platforms here leave both lists empty, so their
    // size is 0 bytes and a read with that size ends in this error. The registry must still fill
    // its table for them.
    if (*ioPropertyDataSize < 4)
        return kPlatformBadPropertySize;  // as the audio format services do
    CopyOut(list->data(), 4, list->size(), ioPropertyDataSize, outPropertyData);
    return 0;
}

// The final null leaves out the allocation hook. `FailingAllocationQueries` copies this set and
// fills the hook in.
static const CAAudioFileFormats::PlatformQueries kFakeQueries = {FakeGlobalInfoSize, FakeGlobalInfo,
                                                                 FakeFormatPropertyInfo, FakeFormatProperty, nullptr};

// Builds a registry over the fake; every query must have been used as the
// platform expects it.
static std::unique_ptr<CAAudioFileFormats> Build(FakePlatform& fake,
                                                 const CAAudioFileFormats::PlatformQueries& queries = kFakeQueries)
{
    // Must come before the constructor, which makes its queries at once through the global.
    gFake = &fake;
    std::unique_ptr<CAAudioFileFormats> registry(new CAAudioFileFormats(queries));
    // An EXPECT and not an ASSERT, because the fatal form can only return from a function without
    // a result.
    EXPECT_EQ(fake.problem, "");
    return registry;
}

static std::vector<AudioFileTypeID> TableOrder(const CAAudioFileFormats& registry)
{
    std::vector<AudioFileTypeID> order;
    // Reads the public array directly, so the result is the order that lookups walk through and
    // not the order the platform reported.
    for (int i = 0; i < registry.mNumFileFormats; ++i)
        order.push_back(registry.mFileFormats[i].mFileTypeID);
    return order;
}

static std::string NameOf(const CAAudioFileFormats::FileFormatInfo& info)
{
    // Markers in angle brackets keep a missing name apart from one that could not be converted or
    // did not fit, and none of the fake names looks like them.
    if (info.mFileTypeName == nullptr)
        return "<none>";
    char text[256];
    if (!CFStringGetCString(info.mFileTypeName, text, sizeof(text), kCFStringEncodingUTF8))
        return "<unreadable>";
    return text;
}

// Serves both as a type that no fake platform lists and as the starting value of output variables,
// so an unchanged output and "no match" compare equal.
constexpr AudioFileTypeID kNotAType = MakeFourCC("nope");

// ---- Lookups by file name ----

static FakePlatform ExtensionPlatform()
{
    FakePlatform fake;
    // Position matters here: one test erases the entry at index 4. The "noex" record lists "never"
    // but its extension query fails, so that extension must match nothing. All but the first two
    // records have no data formats, which file name lookups do not need.
    fake.types = {
        {MakeFourCC("AIFF"), "AIFF", {"aiff", "aif"}, {{kAudioFormatLinearPCM, {}}}},
        {MakeFourCC("caff"), "CAF", {"caf"}, {{kAudioFormatLinearPCM, {}}}},
        {MakeFourCC("tarr"), "Tar audio", {"tar"}, {}},
        {MakeFourCC("gzzz"), "Gzip audio", {"gz"}, {}},
        {MakeFourCC("empt"), "Empty extension", {""}, {}},
        {MakeFourCC("slsh"), "Slashed", {"old/name"}, {}},
        // Listed first by the platform, but "alpha" sorts before "Beta".
        {MakeFourCC("bbbb"), "Beta", {"dup"}, {}},
        {MakeFourCC("aaaa"), "alpha", {"dup"}, {}},
        {MakeFourCC("noex"), "No extensions", {"never"}, {}, true},
        {MakeFourCC("utf8"), "Accented", {"\xc3\xa9t\xc3\xa9"}, {}},
    };
    return fake;
}

struct FileNameCase {
    const char* name;
    AudioFileTypeID expected;  // kNotAType: no match
};

static void PrintTo(const FileNameCase& c, std::ostream* os) { *os << "'" << c.name << "'"; }

class InferFromFileNameTest : public testing::TestWithParam<FileNameCase> {};

// Runs each name through the plain text form and the CFString form, which must agree. The registry
// is rebuilt for each case, so no case depends on another.
TEST_P(InferFromFileNameTest, BothForms)
{
    FakePlatform fake = ExtensionPlatform();
    auto registry = Build(fake);
    const FileNameCase& c = GetParam();
    bool expectMatch = c.expected != kNotAType;

    // Starting from the sentinel lets one comparison cover both results: the matching type on
    // success, and an untouched output on failure.
    AudioFileTypeID type = kNotAType;
    EXPECT_EQ(registry->InferFileFormatFromFilename(c.name, type), expectMatch);
    EXPECT_EQ(type, c.expected) << FourCCText(type);

    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, c.name, kCFStringEncodingUTF8);
    ASSERT_NE(name, nullptr);
    // Reset so that the answer left by the text form cannot satisfy the check of the second form.
    type = kNotAType;
    EXPECT_EQ(registry->InferFileFormatFromFilename(name, type), expectMatch);
    EXPECT_EQ(type, c.expected) << FourCCText(type);
    CFRelease(name);
}

// The extension is what follows the last dot: "archive.tar.gz" gives gz and "name." gives an empty
// one, while "name" has none. Slashes get no special treatment, so "dir.old/name" gives old/name
// and matches the type that lists exactly that. "x.dup" fits two types, and the first in the
// sorted table wins, alpha before Beta. Case folding reaches beyond ASCII, as the accented row
// shows.
INSTANTIATE_TEST_SUITE_P(
    Names, InferFromFileNameTest,
    testing::Values(FileNameCase{"take1.AIFF", MakeFourCC("AIFF")}, FileNameCase{"take1.aif", MakeFourCC("AIFF")},
                    FileNameCase{"song.CaF", MakeFourCC("caff")}, FileNameCase{"archive.tar.gz", MakeFourCC("gzzz")},
                    FileNameCase{"archive.gz.tar", MakeFourCC("tarr")}, FileNameCase{"name", kNotAType},
                    FileNameCase{"", kNotAType}, FileNameCase{"name.", MakeFourCC("empt")},
                    FileNameCase{".aiff", MakeFourCC("AIFF")}, FileNameCase{"dir.old/name", MakeFourCC("slsh")},
                    FileNameCase{"dir.aiff/name", kNotAType}, FileNameCase{"x.dup", MakeFourCC("aaaa")},
                    FileNameCase{"x.never", kNotAType}, FileNameCase{"x.unknown", kNotAType},
                    FileNameCase{"x.aiff ", kNotAType}, FileNameCase{"x.\xc3\x89T\xc3\x89", MakeFourCC("utf8")}));

TEST(InferFromFileName, EmptyExtensionNeedsATypeThatListsOne)
{
    FakePlatform fake = ExtensionPlatform();
    // Has to happen before the build, which reads the list once. With this record gone, an empty
    // extension must match nothing.
    fake.types.erase(fake.types.begin() + 4);  // "Empty extension"
    auto registry = Build(fake);
    AudioFileTypeID type = kNotAType;
    EXPECT_FALSE(registry->InferFileFormatFromFilename("name.", type));
    EXPECT_EQ(type, kNotAType);
}

TEST(InferFromFileName, TextFormRefusesNullAndInvalidUTF8)
{
    FakePlatform fake = ExtensionPlatform();
    auto registry = Build(fake);
    // One output is shared by the three refusals and checked at the end, since none of them may
    // write to it.
    AudioFileTypeID type = kNotAType;
    EXPECT_FALSE(registry->InferFileFormatFromFilename(static_cast<const char*>(nullptr), type));
    // The extension here is valid and listed. The name is still refused, because the invalid byte
    // makes the whole text unusable, not only the part after the dot.
    EXPECT_FALSE(registry->InferFileFormatFromFilename("take\xff.aiff", type));
    EXPECT_FALSE(registry->InferFileFormatFromFilename("take.\xc3", type));
    EXPECT_EQ(type, kNotAType);
}

TEST(MatchExtension, IgnoresCaseOnlyAndNeedsAList)
{
    FakePlatform fake = ExtensionPlatform();
    auto registry = Build(fake);
    const CAAudioFileFormats::FileFormatInfo* aiff = registry->FindFileFormat(MakeFourCC("AIFF"));
    const CAAudioFileFormats::FileFormatInfo* noExtensions = registry->FindFileFormat(MakeFourCC("noex"));
    ASSERT_NE(aiff, nullptr);
    ASSERT_NE(noExtensions, nullptr);
    // The failed extension query leaves no list at all, so matching has to cope with null. The
    // loop below runs every row against this record as well.
    EXPECT_EQ(noExtensions->mExtensions, nullptr);

    struct Row {
        const char* extension;
        bool aiffMatches;
    };
    // "aiffc" and "if" show that the whole extension is compared: one is longer than a listed
    // entry and the other is the tail of "aif". "never" was named for the other record, but its
    // query failed, so it matches neither.
    for (Row row : {Row{"AIF", true}, Row{"aIfF", true}, Row{"aiff", true}, Row{"aiffc", false}, Row{"if", false},
                    Row{"", false}, Row{"never", false}}) {
        CFStringRef extension = CFStringCreateWithCString(kCFAllocatorDefault, row.extension, kCFStringEncodingUTF8);
        EXPECT_EQ(aiff->MatchExtension(extension), row.aiffMatches) << row.extension;
        EXPECT_FALSE(noExtensions->MatchExtension(extension)) << row.extension;
        CFRelease(extension);
    }
}

// ---- The table's order ----

TEST(TableOrder, ByNameCaseInsensitiveWithUnnamedLast)
{
    FakePlatform fake;
    // The platform order is already wrong in several places, and plain byte order would also give
    // a different answer, with ALPZ ahead of alpha and Beta. Ignoring case, h sorts before z and
    // alpha comes first. The two unnamed types sit among the named ones, so the sort has to move
    // them to the end.
    fake.types = {
        {MakeFourCC("nnn1"), nullptr, {"a"}, {}}, {MakeFourCC("gamm"), "gamma", {"g"}, {}},
        {MakeFourCC("BETA"), "Beta", {"b"}, {}},  {MakeFourCC("alph"), "alpha", {"al"}, {}},
        {MakeFourCC("ALPZ"), "ALPZ", {"az"}, {}}, {MakeFourCC("nnn2"), nullptr, {"n"}, {}},
        {MakeFourCC("delt"), "delta", {"d"}, {}},
    };
    auto registry = Build(fake);
    ASSERT_EQ(registry->mNumFileFormats, 7);
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i)
        names.push_back(NameOf(registry->mFileFormats[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "ALPZ", "Beta", "delta", "gamma"}));
    // Each record moved with everything it owns.
    for (int i = 0; i < registry->mNumFileFormats; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry->mFileFormats[i];
        ASSERT_NE(info.mExtensions, nullptr);
        EXPECT_EQ(CFArrayGetCount(info.mExtensions), 1);
    }
    // Only the missing names are checked for the last two places. Which of the unnamed records
    // comes first is left open.
    EXPECT_EQ(NameOf(registry->mFileFormats[5]), "<none>");
    EXPECT_EQ(NameOf(registry->mFileFormats[6]), "<none>");
    AudioFileTypeID type = 0;
    // Looks up two records through their own extensions, which shows that type and extension list
    // stayed together through the sort, for a named record and an unnamed one.
    ASSERT_TRUE(registry->InferFileFormatFromFilename("x.az", type));
    EXPECT_EQ(type, MakeFourCC("ALPZ"));
    ASSERT_TRUE(registry->InferFileFormatFromFilename("x.n", type));
    EXPECT_EQ(type, MakeFourCC("nnn2"));
}

TEST(CompareFileFormatNames, NamesThenMissingNames)
{
    CAAudioFileFormats::FileFormatInfo a, b, none1, none2;
    a.mFileTypeName = CFStringCreateWithCString(kCFAllocatorDefault, "avocado", kCFStringEncodingUTF8);
    b.mFileTypeName = CFStringCreateWithCString(kCFAllocatorDefault, "BANANA", kCFStringEncodingUTF8);
    EXPECT_LT(CompareFileFormatNames(&a, &b), 0);
    EXPECT_GT(CompareFileFormatNames(&b, &a), 0);
    EXPECT_EQ(CompareFileFormatNames(&a, &a), 0);
    // A missing name sorts after any name, whichever side it is on, and two missing names are
    // equal. A sort needs these answers to be consistent.
    EXPECT_LT(CompareFileFormatNames(&a, &none1), 0);
    EXPECT_GT(CompareFileFormatNames(&none1, &b), 0);
    EXPECT_EQ(CompareFileFormatNames(&none1, &none2), 0);

    CAAudioFileFormats::FileFormatInfo upper, lower;
    upper.mFileTypeName = CFStringCreateWithCString(kCFAllocatorDefault, "WAVE", kCFStringEncodingUTF8);
    lower.mFileTypeName = CFStringCreateWithCString(kCFAllocatorDefault, "Wave", kCFStringEncodingUTF8);
    EXPECT_EQ(CompareFileFormatNames(&upper, &lower), 0) << "letter case does not order names";
}

// ---- Data formats ----

constexpr AudioFormatID kSolo = MakeFourCC("solo"), kDual = MakeFourCC("dual"), kTwice = MakeFourCC("twic"),
                        kUnlisted = MakeFourCC("none");

static FakePlatform DataFormatPlatform()
{
    FakePlatform fake;
    // Covers three ways a format can occur: once in all (solo), in two file types (dual), and
    // twice within a single file type (twic). Only the first leads back to a file type.
    fake.types = {
        {MakeFourCC("one1"), "One", {"one"}, {{kSolo, {}}}},
        {MakeFourCC("two1"), "Two", {"two"}, {{kDual, {}}, {kTwice, {}}, {kTwice, {}}}},
        {MakeFourCC("two2"), "Two again", {"tw2"}, {{kDual, {}}}},
    };
    return fake;
}

struct DataFormatCase {
    AudioFormatID formatID;
    bool known;
    AudioFileTypeID inferred;  // kNotAType: no inference
};

static void PrintTo(const DataFormatCase& c, std::ostream* os) { *os << FourCCText(c.formatID); }

class InferFromDataFormatTest : public testing::TestWithParam<DataFormatCase> {};

TEST_P(InferFromDataFormatTest, OnlyASingleOccurrenceInfers)
{
    FakePlatform fake = DataFormatPlatform();
    auto registry = Build(fake);
    const DataFormatCase& c = GetParam();
    EXPECT_EQ(registry->IsKnownDataFormat(c.formatID), c.known);
    // Only the format ID counts.
    AudioStreamBasicDescription format = Variant(c.formatID, 24, true, 96000);
    AudioFileTypeID type = kNotAType;
    EXPECT_EQ(registry->InferFileFormatFromDataFormat(format, type), c.inferred != kNotAType);
    EXPECT_EQ(type, c.inferred);
}

// kTwice belongs to a single file type, yet it is not inferred: the entries are counted, not the
// types that hold them. It is still a known format, as kDual is.
INSTANTIATE_TEST_SUITE_P(Formats, InferFromDataFormatTest,
                         testing::Values(DataFormatCase{kSolo, true, MakeFourCC("one1")},
                                         DataFormatCase{kDual, true, kNotAType},
                                         DataFormatCase{kTwice, true, kNotAType},
                                         DataFormatCase{kUnlisted, false, kNotAType}));

TEST(DataFormatEntries, ReadableAndWritableFromTheCodecLists)
{
    constexpr AudioFormatID kEncodeOnly = MakeFourCC("enc "), kDecodeOnly = MakeFourCC("dec "),
                            kBoth = MakeFourCC("both"), kNeither = MakeFourCC("nada");
    FakePlatform fake;
    fake.types = {
        {MakeFourCC("mixd"),
         "Mixed",
         {"m"},
         {{kNeither, {}}, {kAudioFormatLinearPCM, {}}, {kEncodeOnly, {}}, {kDecodeOnly, {}}, {kBoth, {}}}},
        {MakeFourCC("ronl"), "Read only", {"r"}, {{kDecodeOnly, {}}, {kNeither, {}}}},
        {MakeFourCC("empt"), "Empty", {"e"}, {}},
    };
    // The "xtra" codec is in no file type, so it must not add an entry. Linear PCM is left out of
    // both lists on purpose, yet the rows below expect it to be readable and writable.
    fake.encodable = {kEncodeOnly, kBoth, MakeFourCC("xtra")};
    fake.decodable = {kBoth, kDecodeOnly};
    auto registry = Build(fake);

    const CAAudioFileFormats::FileFormatInfo* mixed = registry->FindFileFormat(MakeFourCC("mixd"));
    ASSERT_NE(mixed, nullptr);
    ASSERT_EQ(mixed->mNumDataFormats, 5);
    struct Row {
        AudioFormatID formatID;
        bool readable, writable;
    };
    const Row rows[] = {{kNeither, false, false},
                        {kAudioFormatLinearPCM, true, true},
                        {kEncodeOnly, false, true},
                        {kDecodeOnly, true, false},
                        {kBoth, true, true}};
    // Walks the entries by position. Unlike the file types, data formats are not sorted and stay
    // as the platform listed them.
    for (int i = 0; i < 5; ++i) {
        const CAAudioFileFormats::DataFormatEntry& entry = mixed->mDataFormats[i];
        EXPECT_EQ(entry.mFormatID, rows[i].formatID) << "platform order kept";
        EXPECT_EQ(entry.mReadable, rows[i].readable) << FourCCText(entry.mFormatID);
        EXPECT_EQ(entry.mWritable, rows[i].writable) << FourCCText(entry.mFormatID);
    }
    EXPECT_TRUE(mixed->AnyWritableFormats());
    // Covers both ways to have nothing writable: entries that exist but can only be read or not
    // even that, and no entries at all.
    for (AudioFileTypeID unwritable : {MakeFourCC("ronl"), MakeFourCC("empt")}) {
        const CAAudioFileFormats::FileFormatInfo* info = registry->FindFileFormat(unwritable);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->AnyWritableFormats());
    }
}

TEST(DataFormatEntries, LinearPCMIsReadableAndWritableWhateverTheListsSay)
{
    FakePlatform fake;
    fake.types = {{MakeFourCC("aaaa"), "A", {"a"}, {{kAudioFormatLinearPCM, {}}}},
                  {MakeFourCC("bbbb"), "B", {"b"}, {{kSolo, {}}, {kAudioFormatLinearPCM, {}}}}};
    fake.encodable = {kSolo};
    // An empty list, not a failed query. The build has to carry on and still mark linear PCM as
    // readable.
    fake.decodable = {};
    auto registry = Build(fake);
    // Checks PCM as the only entry of one type and as the second entry of another, so the rule
    // cannot depend on its position.
    for (int i = 0; i < registry->mNumFileFormats; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry->mFileFormats[i];
        for (int j = 0; j < info.mNumDataFormats; ++j) {
            if (info.mDataFormats[j].mFormatID != kAudioFormatLinearPCM)
                continue;
            EXPECT_TRUE(info.mDataFormats[j].mReadable);
            EXPECT_TRUE(info.mDataFormats[j].mWritable);
        }
    }
}

struct EndianCase {
    const char* label;
    std::vector<AudioStreamBasicDescription> variants;
    bool eitherEndian;
};

class EitherEndianTest : public testing::TestWithParam<EndianCase> {};

TEST_P(EitherEndianTest, OnlyVariantsDeeperThan8BitsCount)
{
    FakePlatform fake;
    fake.types = {{MakeFourCC("caff"), "CAF", {"caf"}, {{kAudioFormatLinearPCM, GetParam().variants}}}};
    auto registry = Build(fake);
    ASSERT_EQ(registry->mNumFileFormats, 1);
    ASSERT_EQ(registry->mFileFormats[0].mNumDataFormats, 1);
    const CAAudioFileFormats::DataFormatEntry& entry = registry->mFileFormats[0].mDataFormats[0];
    EXPECT_EQ(entry.mEitherEndianPCM, GetParam().eitherEndian);
    ASSERT_EQ(entry.mNumVariants, int(GetParam().variants.size()));
    // Compares every byte in platform order, so a variant that was moved, cut short or partly
    // copied is caught.
    for (size_t i = 0; i < GetParam().variants.size(); ++i)
        EXPECT_EQ(std::memcmp(&entry.mVariants[i], &GetParam().variants[i], sizeof(AudioStreamBasicDescription)), 0);
}

static const UInt32 L = kAudioFormatLinearPCM;
// A format counts as either-endian when its variants above 8 bits include both byte orders. In the
// mixed row the only little-endian variant has 8 bits, where byte order means nothing, so the
// 16-bit big-endian one stands alone. In the 9-bit row the little-endian variant is just deep
// enough to pair with it. The two variants need not have the same depth.
INSTANTIATE_TEST_SUITE_P(
    Variants, EitherEndianTest,
    testing::Values(
        EndianCase{"16-bit both orders", {Variant(L, 16, true), Variant(L, 16, false)}, true},
        EndianCase{"24 big, 32 little", {Variant(L, 24, true), Variant(L, 32, false)}, true},
        EndianCase{"mixed only at 8 bits", {Variant(L, 8, true), Variant(L, 8, false), Variant(L, 16, true)}, false},
        EndianCase{"9 bits counts", {Variant(L, 8, false), Variant(L, 9, false), Variant(L, 16, true)}, true},
        EndianCase{"big-endian only", {Variant(L, 16, true), Variant(L, 24, true)}, false},
        EndianCase{"little-endian only", {Variant(L, 16, false), Variant(L, 32, false)}, false},
        EndianCase{"no variants", {}, false}),
    [](const testing::TestParamInfo<EndianCase>& test) {
        std::string name;
        // Test names may not contain spaces, commas or hyphens, so "16-bit both orders" becomes
        // 16_bit_both_orders. The cast keeps the argument non-negative, which isalnum requires.
        // The labels must stay distinct after the replacement.
        for (const char* p = test.param.label; *p; ++p)
            name += std::isalnum(UInt8(*p)) ? *p : '_';
        return name;
    });

TEST(DataFormatEntries, FailedVariantQueriesLeaveNoVariantsButKeepTheFlags)
{
    const std::vector<AudioStreamBasicDescription> both = {Variant(L, 16, true), Variant(L, 16, false)};
    FakePlatform fake;
    fake.types = {{MakeFourCC("caff"), "CAF", {"caf"}, {{L, both}, {kSolo, both}, {kDual, both}}}};
    // The same two variants are given to all three formats, so the differences checked below come
    // only from the failing step: the size for the first, the read for the second, none for the
    // third.
    fake.types[0].formats[0].variantsSizeFails = true;
    fake.types[0].formats[1].variantsReadFails = true;
    fake.encodable = {kSolo};
    auto registry = Build(fake);
    ASSERT_EQ(registry->mNumFileFormats, 1);
    const CAAudioFileFormats::FileFormatInfo& info = registry->mFileFormats[0];
    ASSERT_EQ(info.mNumDataFormats, 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(info.mDataFormats[i].mNumVariants, 0);
        EXPECT_EQ(info.mDataFormats[i].mVariants, nullptr);
        EXPECT_FALSE(info.mDataFormats[i].mEitherEndianPCM);
    }
    // Linear PCM keeps both flags and the encodable format keeps its writable flag, so a failed
    // variant query must not discard the entry or what the codec lists said about it.
    EXPECT_TRUE(info.mDataFormats[0].mReadable && info.mDataFormats[0].mWritable);
    EXPECT_TRUE(info.mDataFormats[1].mWritable);
    EXPECT_FALSE(info.mDataFormats[1].mReadable);
    EXPECT_EQ(info.mDataFormats[2].mNumVariants, 2);
    // The entry's ID here is not linear PCM. The mark follows from the two variants, which are
    // 16-bit and differ in byte order.
    EXPECT_TRUE(info.mDataFormats[2].mEitherEndianPCM);
}

// ---- Data format from file type ----

struct FileTypeFormatCase {
    const char* label;
    AudioFileTypeID fileType;
    bool found;
    // Used only when `found` is true. Otherwise the test compares with the value it put into the
    // output beforehand.
    AudioStreamBasicDescription expected;
};

static AudioStreamBasicDescription OnlyFormatID(AudioFormatID formatID)
{
    // This is what the registry gives for a format without variants: the ID alone, with every
    // other field zero.
    AudioStreamBasicDescription d{};
    d.mFormatID = formatID;
    return d;
}

static FakePlatform FileTypeFormatPlatform()
{
    constexpr AudioFormatID kAAC = kAudioFormatMPEG4AAC;
    AudioStreamBasicDescription aac1 = Variant(kAAC, 0, false, 48000), aac2 = Variant(kAAC, 0, false, 44100);
    // Only the first AAC variant has its packet length set, and the sample rates differ too, so
    // returning the second one would fail the comparison.
    aac1.mFramesPerPacket = 1024;
    FakePlatform fake;
    // None of these types lists an extension, as the lookups here go by file type. Most hold
    // exactly one data format; "many", "zero" and the first "twin" record do not, and they test
    // the condition that there must be just one.
    fake.types = {
        {MakeFourCC("nvar"), "No variants", {}, {{kSolo, {}}}},
        {MakeFourCC("adts"), "AAC", {}, {{kAAC, {aac1, aac2}}}},
        {MakeFourCC("pcm1"), "PCM 16", {}, {{L, {Variant(L, 24, true), Variant(L, 16, false), Variant(L, 16, true)}}}},
        {MakeFourCC("pcm2"), "PCM no 16", {}, {{L, {Variant(L, 24, false), Variant(L, 32, true)}}}},
        {MakeFourCC("pcm3"), "PCM single", {}, {{L, {Variant(L, 24, true)}}}},
        // Several variants of something else: the first, even if another is 16-bit.
        {MakeFourCC("oth1"), "Other", {}, {{kDual, {Variant(kDual, 24, true), Variant(kDual, 16, true)}}}},
        {MakeFourCC("many"), "Many", {}, {{L, {Variant(L, 16, false)}}, {kSolo, {}}}},
        {MakeFourCC("zero"), "Zero", {}, {}},
        // The same type twice: the record with two data formats is passed over.
        {MakeFourCC("twin"), "Twin A", {}, {{L, {}}, {kSolo, {}}}},
        {MakeFourCC("twin"), "Twin B", {}, {{kDual, {Variant(kDual, 20, false)}}}},
    };
    return fake;
}

class InferDataFormatTest : public testing::TestWithParam<FileTypeFormatCase> {};

TEST_P(InferDataFormatTest, FromTheOnlyDataFormat)
{
    FakePlatform fake = FileTypeFormatPlatform();
    auto registry = Build(fake);
    const FileTypeFormatCase& c = GetParam();
    AudioStreamBasicDescription untouched = Variant(MakeFourCC("junk"), 12, true, 1234);
    // Even the reserved field gets a distinct value, so the byte comparison notices a failed
    // lookup that clears or partly fills the output.
    untouched.mReserved = 77;
    AudioStreamBasicDescription out = untouched;
    EXPECT_EQ(registry->InferDataFormatFromFileFormat(c.fileType, out), c.found);
    const AudioStreamBasicDescription& expected = c.found ? c.expected : untouched;
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0)
        << "format " << FourCCText(out.mFormatID) << " bits " << out.mBitsPerChannel << " rate " << out.mSampleRate;
}

static AudioStreamBasicDescription FirstAACVariant()
{
    // Must stay equal to the first AAC variant built in `FileTypeFormatPlatform`, including the
    // 1024 frames per packet.
    AudioStreamBasicDescription d = Variant(kAudioFormatMPEG4AAC, 0, false, 48000);
    d.mFramesPerPacket = 1024;
    return d;
}

// For linear PCM with several variants the first 16-bit one wins: "pcm1" lists 24 big, 16 little
// and 16 big, and gives 16 little. With no 16-bit variant, as in "pcm2", the first one is taken.
// Other formats take the first whatever its depth, so "oth1" gives 24 bits.
INSTANTIATE_TEST_SUITE_P(
    FileTypes, InferDataFormatTest,
    testing::Values(FileTypeFormatCase{"no_variants", MakeFourCC("nvar"), true, OnlyFormatID(kSolo)},
                    FileTypeFormatCase{"first_variant", MakeFourCC("adts"), true, FirstAACVariant()},
                    FileTypeFormatCase{"pcm_first_16_bit", MakeFourCC("pcm1"), true, Variant(L, 16, false)},
                    FileTypeFormatCase{"pcm_without_16_bit", MakeFourCC("pcm2"), true, Variant(L, 24, false)},
                    FileTypeFormatCase{"pcm_single_variant", MakeFourCC("pcm3"), true, Variant(L, 24, true)},
                    FileTypeFormatCase{"other_format_first_variant", MakeFourCC("oth1"), true,
                                       Variant(kDual, 24, true)},
                    FileTypeFormatCase{"two_data_formats", MakeFourCC("many"), false, {}},
                    FileTypeFormatCase{"no_data_formats", MakeFourCC("zero"), false, {}},
                    FileTypeFormatCase{"duplicate_type", MakeFourCC("twin"), true, Variant(kDual, 20, false)},
                    FileTypeFormatCase{"not_in_table", kNotAType, false, {}}),
    [](const testing::TestParamInfo<FileTypeFormatCase>& test) { return std::string(test.param.label); });

TEST(FindFileFormat, FirstRecordOfTheTypeOrNull)
{
    FakePlatform fake = FileTypeFormatPlatform();
    auto registry = Build(fake);
    // Here the first record of a repeated type is returned, whatever data formats it has.
    // Inferring a data format from the same type behaves differently and goes on to Twin B.
    const CAAudioFileFormats::FileFormatInfo* twin = registry->FindFileFormat(MakeFourCC("twin"));
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(NameOf(*twin), "Twin A");
    const CAAudioFileFormats::FileFormatInfo* pcm = registry->FindFileFormat(MakeFourCC("pcm2"));
    ASSERT_NE(pcm, nullptr);
    EXPECT_EQ(pcm->mFileTypeID, MakeFourCC("pcm2"));
    EXPECT_EQ(NameOf(*pcm), "PCM no 16");
    EXPECT_EQ(registry->FindFileFormat(kNotAType), nullptr);
}

// ---- Failing queries ----

static void ExpectEveryLookupFails(const CAAudioFileFormats& registry)
{
    // Covers every lookup with names, formats and types that `SmallPlatform` really contains. They
    // would succeed after a complete build, so each failure comes from the unfilled table.
    AudioFileTypeID type = kNotAType;
    EXPECT_FALSE(registry.InferFileFormatFromFilename("take.aiff", type));
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "take.caf", kCFStringEncodingUTF8);
    EXPECT_FALSE(registry.InferFileFormatFromFilename(name, type));
    CFRelease(name);
    EXPECT_FALSE(registry.InferFileFormatFromDataFormat(Variant(L, 16, true), type));
    EXPECT_FALSE(registry.InferFileFormatFromDataFormat(Variant(kSolo, 16, true), type));
    EXPECT_EQ(type, kNotAType);
    // A copy is kept for a byte comparison, since these calls must leave the description alone
    // when they fail.
    AudioStreamBasicDescription out = Variant(kDual, 8, false), before = out;
    EXPECT_FALSE(registry.InferDataFormatFromFileFormat(MakeFourCC("AIFF"), out));
    EXPECT_FALSE(registry.InferDataFormatFromFileFormat(MakeFourCC("caff"), out));
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
    EXPECT_FALSE(registry.IsKnownDataFormat(L));
    EXPECT_FALSE(registry.IsKnownDataFormat(kSolo));
    EXPECT_EQ(registry.FindFileFormat(MakeFourCC("AIFF")), nullptr);
    EXPECT_EQ(registry.FindFileFormat(MakeFourCC("caff")), nullptr);
}

static FakePlatform SmallPlatform()
{
    FakePlatform fake;
    // Listed as CAF, AIFF, Solo, which is not the sorted order, so the tests can tell whether
    // sorting took place.
    fake.types = {
        {MakeFourCC("caff"), "CAF", {"caf"}, {{L, {Variant(L, 16, true), Variant(L, 16, false)}}}},
        {MakeFourCC("AIFF"), "AIFF", {"aiff"}, {{L, {Variant(L, 16, true)}}}},
        {MakeFourCC("solo"), "Solo", {"solo"}, {{kSolo, {}}}},
    };
    fake.encodable = {kSolo};
    fake.decodable = {kSolo};
    return fake;
}

TEST(FailingQueries, NoWritableTypeListMeansAnEmptyTable)
{
    FakePlatform fake = SmallPlatform();
    fake.failing = "size afwf";
    auto registry = Build(fake);
    // The number of records comes from this first size query. Without it there is nothing to
    // allocate, so the table pointer stays null as well.
    EXPECT_EQ(registry->mNumFileFormats, 0);
    EXPECT_EQ(registry->mFileFormats, nullptr);
    EXPECT_EQ(fake.calls, std::vector<std::string>{"size afwf"});
    ExpectEveryLookupFails(*registry);
}

struct EarlyFailureCase {
    const char* failing;
    std::vector<std::string> calls;  // every query made, in order
};

static void PrintTo(const EarlyFailureCase& c, std::ostream* os) { *os << c.failing; }

class EarlyFailureTest : public testing::TestWithParam<EarlyFailureCase> {};

TEST_P(EarlyFailureTest, RecordsStayUnfilledAndUnsorted)
{
    FakePlatform fake = SmallPlatform();
    fake.failing = GetParam().failing;
    auto registry = Build(fake);
    EXPECT_EQ(fake.calls, GetParam().calls);
    // The size query succeeded in all of these cases, so three records exist, but none is filled.
    // Even the type IDs are still 0 when a codec list fails after the type codes were read, which
    // keeps every lookup from matching.
    ASSERT_EQ(registry->mNumFileFormats, 3);
    for (int i = 0; i < 3; ++i) {
        const CAAudioFileFormats::FileFormatInfo& info = registry->mFileFormats[i];
        EXPECT_EQ(info.mFileTypeID, 0u);
        EXPECT_EQ(info.mFileTypeName, nullptr);
        EXPECT_EQ(info.mExtensions, nullptr);
        EXPECT_EQ(info.mNumDataFormats, 0);
        EXPECT_EQ(info.mDataFormats, nullptr);
    }
    ExpectEveryLookupFails(*registry);
}

// Each expected list ends with the query that fails, which shows that the build gives up at that
// point and asks nothing about single types.
INSTANTIATE_TEST_SUITE_P(
    Queries, EarlyFailureTest,
    testing::Values(EarlyFailureCase{"read afwf", {"size afwf", "read afwf"}},
                    EarlyFailureCase{"size acof", {"size afwf", "read afwf", "size acof"}},
                    EarlyFailureCase{"read acof", {"size afwf", "read afwf", "size acof", "read acof"}},
                    EarlyFailureCase{"size acif", {"size afwf", "read afwf", "size acof", "read acof", "size acif"}},
                    EarlyFailureCase{"read acif",
                                     {"size afwf", "read afwf", "size acof", "read acof", "size acif", "read acif"}}));

TEST(FailingQueries, CompleteBuildQueriesInOrder)
{
    FakePlatform fake = SmallPlatform();
    auto registry = Build(fake);
    // The global lists are read once, ahead of everything else. The types then follow in platform
    // order, CAF first, which shows that sorting happens only after the records are filled.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"size afwf", "read afwf", "size acof", "read acof", "size acif",
                                                    "read acif", "read ftnm caff", "size fmid caff", "read ftnm AIFF",
                                                    "size fmid AIFF", "read ftnm solo", "size fmid solo"}));
    EXPECT_EQ(TableOrder(*registry),
              (std::vector<AudioFileTypeID>{MakeFourCC("AIFF"), MakeFourCC("caff"), MakeFourCC("solo")}));
    AudioFileTypeID type = 0;
    ASSERT_TRUE(registry->InferFileFormatFromDataFormat(Variant(kSolo, 0, false), type));
    EXPECT_EQ(type, MakeFourCC("solo"));
}

TEST(FailingQueries, OneTypesFailuresLeaveTheOthersFilled)
{
    FakePlatform fake = SmallPlatform();
    fake.types.push_back({MakeFourCC("nonm"), nullptr, {"nonm"}, {{kDual, {}}}});
    fake.types.push_back({MakeFourCC("noex"), "No extensions", {"noex"}, {{kTwice, {}}}, true});
    // This type and the next list the same otherwise unused format, and both lose it to a failed
    // query. That format must therefore be unknown to the whole registry at the end.
    fake.types.push_back({MakeFourCC("nosz"), "No format size", {"nosz"}, {{kUnlisted, {}}}});
    fake.types.back().formatIDsSizeFails = true;
    fake.types.push_back({MakeFourCC("nord"), "No format read", {"nord"}, {{kUnlisted, {}}}});
    fake.types.back().formatIDsReadFails = true;
    auto registry = Build(fake);

    ASSERT_EQ(registry->mNumFileFormats, 7);
    // Sorted by name, not by code: "No extensions", "No format read" and "No format size" follow
    // CAF, and the unnamed record comes last even though it was added before them.
    EXPECT_EQ(TableOrder(*registry), (std::vector<AudioFileTypeID>{
                                         MakeFourCC("AIFF"), MakeFourCC("caff"), MakeFourCC("noex"), MakeFourCC("nord"),
                                         MakeFourCC("nosz"), MakeFourCC("solo"), MakeFourCC("nonm")}));
    AudioFileTypeID type = 0;

    const CAAudioFileFormats::FileFormatInfo* unnamed = registry->FindFileFormat(MakeFourCC("nonm"));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->mFileTypeName, nullptr);
    ASSERT_TRUE(registry->InferFileFormatFromFilename("a.nonm", type));
    EXPECT_EQ(type, MakeFourCC("nonm"));
    ASSERT_TRUE(registry->InferFileFormatFromDataFormat(OnlyFormatID(kDual), type));
    EXPECT_EQ(type, MakeFourCC("nonm"));

    // `type` still holds the previous answer here, so only the return value is checked. The lookup
    // by data format that follows shows the rest of the record was filled.
    EXPECT_FALSE(registry->InferFileFormatFromFilename("a.noex", type));
    ASSERT_TRUE(registry->InferFileFormatFromDataFormat(OnlyFormatID(kTwice), type));
    EXPECT_EQ(type, MakeFourCC("noex"));

    for (AudioFileTypeID failed : {MakeFourCC("nosz"), MakeFourCC("nord")}) {
        const CAAudioFileFormats::FileFormatInfo* info = registry->FindFileFormat(failed);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->mNumDataFormats, 0);
        EXPECT_EQ(info->mDataFormats, nullptr);
        // The name was asked for before the format list, so it survives a failure there. The
        // extension lookup for "nosz" further down shows the same for the extensions.
        EXPECT_NE(info->mFileTypeName, nullptr);
        AudioStreamBasicDescription out{};
        EXPECT_FALSE(registry->InferDataFormatFromFileFormat(failed, out));
    }
    EXPECT_FALSE(registry->IsKnownDataFormat(kUnlisted));
    ASSERT_TRUE(registry->InferFileFormatFromFilename("a.nosz", type));
    EXPECT_EQ(type, MakeFourCC("nosz"));
    ASSERT_TRUE(registry->InferFileFormatFromFilename("x.AIFF", type));
    EXPECT_EQ(type, MakeFourCC("AIFF"));
}

TEST(FailingQueries, SizesThatAreNotWholeItemsAreTruncated)
{
    FakePlatform fake = SmallPlatform();
    // Three types give 12 bytes, and with 3 more the size is 15. Dividing by 4 and dropping the
    // remainder must still give three records.
    fake.writableTypesExtraBytes = 3;
    auto registry = Build(fake);
    EXPECT_EQ(registry->mNumFileFormats, 3);
    EXPECT_NE(registry->FindFileFormat(MakeFourCC("solo")), nullptr);
}

TEST(FailingQueries, AShortFormatListCountsWhatWasRead)
{
    FakePlatform fake = SmallPlatform();
    fake.types[0].formats.push_back({kSolo, {}});
    // The caff record now has two formats. The size query counts both, but the read returns only
    // the first, so the entry count has to follow the bytes read and not the size announced.
    fake.types[0].formatIDsReadShort = 1;
    auto registry = Build(fake);
    const CAAudioFileFormats::FileFormatInfo* caf = registry->FindFileFormat(MakeFourCC("caff"));
    ASSERT_NE(caf, nullptr);
    ASSERT_EQ(caf->mNumDataFormats, 1);
    EXPECT_EQ(caf->mDataFormats[0].mFormatID, L);
}

// ---- Allocation failures ----

static int gAllocationsBeforeFailure;
// Counts every request to the hook, the failed one included. The tests use it to see where a build
// stopped.
static int gAllocationsAsked;

static bool FailNthAllocation(size_t)
{
    ++gAllocationsAsked;
    // The old value is tested and then lowered, so a start of 2 lets two allocations pass and
    // fails the third. After that the counter is negative and later requests succeed, which gives
    // exactly one failure per build.
    return gAllocationsBeforeFailure-- == 0;
}

static CAAudioFileFormats::PlatformQueries FailingAllocationQueries(int allocationsBeforeFailure)
{
    // Both counters are globals, so they are set afresh for each set of queries. Two sets made by
    // this function cannot be used side by side.
    gAllocationsBeforeFailure = allocationsBeforeFailure;
    gAllocationsAsked = 0;
    CAAudioFileFormats::PlatformQueries queries = kFakeQueries;
    queries.allocationFails = FailNthAllocation;
    return queries;
}

TEST(AllocationFailure, EveryAllocationOfTheBuildThrowsAndFreesWhatWasBuilt)
{
    // Leaks of the half-built table show under the address sanitizer.
    int failures = 0;
    // `n` is the number of allocations that succeed before the failure. It rises by one each time,
    // so every allocation of the build is failed once, until `n` equals their total and the build
    // completes.
    for (int n = 0;; ++n) {
        // Made anew in each round, because a build marks the records it has named and a second one
        // over the same platform would find none left.
        FakePlatform fake = SmallPlatform();
        fake.types[2].formats.push_back({kDual, {Variant(L, 16, false)}});
        // Set by hand, since `Build` would allocate the registry on the heap and this test needs
        // the constructor to throw, or the destructor to run, within the block.
        gFake = &fake;
        CAAudioFileFormats::PlatformQueries queries = FailingAllocationQueries(n);
        try {
            CAAudioFileFormats registry(queries);
            EXPECT_EQ(registry.mNumFileFormats, 3);
            // In the round that succeeds, the requests number exactly `n`, which proves that the
            // earlier rounds covered all of them and none was skipped.
            EXPECT_EQ(gAllocationsAsked, n) << "every allocation before the successful build was failed once";
            break;
        } catch (const std::bad_alloc&) {
            ++failures;
            EXPECT_EQ(gAllocationsAsked, n + 1) << "the build stops at the failed allocation";
        }
        // Ends the loop if the build keeps failing however many allocations are allowed.
        ASSERT_LT(n, 100);
    }
    // Records, the three lists, and per type a format list, an entry array and variants.
    EXPECT_GE(failures, 10);
}

class InstanceTest : public testing::Test {
protected:
    // The shared instance is a static that outlives each test. One left behind by other code would
    // make the first call here return it without building.
    void SetUp() override { ASSERT_EQ(CAAudioFileFormats::sInstance, nullptr); }
    void TearDown() override
    {
        delete CAAudioFileFormats::sInstance;
        // Deleting does not clear the static, so it is reset by hand. Otherwise the next call for
        // the instance would return a pointer to freed memory. When a test leaves it null, the
        // delete does nothing.
        CAAudioFileFormats::sInstance = nullptr;
    }
};

TEST_F(InstanceTest, AFailedBuildKeepsNothingAndTheNextCallStartsAfresh)
{
    FakePlatform failing = SmallPlatform();
    gFake = &failing;
    // Three allocations succeed and the fourth throws, so the failure comes partway through the
    // build, with memory already taken. The static must not have been set by then.
    EXPECT_THROW(CAAudioFileFormats::Instance(FailingAllocationQueries(3)), std::bad_alloc);
    EXPECT_EQ(CAAudioFileFormats::sInstance, nullptr);

    // A fresh platform, because the failed attempt may have marked records and logged queries in
    // the first one.
    FakePlatform fake = SmallPlatform();
    gFake = &fake;
    CAAudioFileFormats* registry = CAAudioFileFormats::Instance(kFakeQueries);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(CAAudioFileFormats::sInstance, registry);
    EXPECT_EQ(registry->mNumFileFormats, 3);

    // Later calls neither query nor rebuild.
    FakePlatform other;
    // An empty platform takes over, so a rebuild would show up as logged calls and as a different
    // table.
    gFake = &other;
    EXPECT_EQ(CAAudioFileFormats::Instance(kFakeQueries), registry);
    EXPECT_TRUE(other.calls.empty());
}
